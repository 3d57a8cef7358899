#!/usr/bin/env bash
# install_test.sh BUILD VERSION
set -euo pipefail
build="$1" version="$2"
prefix="$(mktemp -d)" work="$(mktemp -d)"
trap 'rm -rf "$prefix" "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/sandvale bin/sandvale-compare share/man/man1/sandvale.1.gz share/man/man1/sandvale-compare.1.gz \
         share/doc/sandvale/README.md; do
  [ -f "$prefix/$f" ] || fail "$f not installed"
done

# Both programs name their version and commit, the same ones.
cd "$work"
commits=()
for program in sandvale sandvale-compare; do
  out="$("$prefix/bin/$program" --version)"
  [[ "$out" =~ ^$program\ $version$'\n'commit\ ([0-9a-f]{12}(-modified)?|unknown)$ ]] || fail "$program --version: $out"
  commits+=("${BASH_REMATCH[1]}")
done
[ "${commits[0]}" = "${commits[1]}" ] || fail "the programs name different commits: ${commits[*]}"

# The manual pages carry the help texts' words.
page() { MANWIDTH=100 MANPAGER=cat man -l "$prefix/share/man/man1/$1.1.gz" 2>/dev/null; }
for word in -BENCHMARK -AUTOQUIT -VALIDATE --version SANDVALE_HEADLESS "$version"; do
  page sandvale | grep -q -- "$word" || fail "man sandvale lacks $word"
done
for word in --force --format --html "$version"; do
  page sandvale-compare | grep -q -- "$word" || fail "man sandvale-compare lacks $word"
done

# The installed program runs from an empty folder on its embedded resources.
"$prefix/bin/sandvale" -AUTOKILL -WIDTH=160 -HEIGHT=120 -CAPTURE=10 >out.txt 2>err.txt || fail "run: $(tail -5 err.txt)"
[ -s Screen0000.bmp ] || fail "the installed program drew no frame 10"
echo "installed into $prefix: programs, manual pages and README; the program ran from $work"
