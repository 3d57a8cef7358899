#!/usr/bin/env bash
# Mutation run, for developers (not part of CI): applies each one-line
# change of a list to a scratch copy of the sources, builds the test folders
# the change names, runs their tests and prints the changes that no test
# noticed.
#
#   scripts/mutate.sh [list] [only]
#
# list defaults to tests/mutants.txt; with only, just the entries whose
# source file path contains that text are tried. The scratch copy goes to
# $SANDVALE_MUTATE_DIR (default: a new folder under /tmp) and is kept, so a
# second run there builds only what changed.
#
# List format: '#' starts a comment line; each entry is three lines:
#   <source file> | <test folder> [<test folder> ...]
#   - <text of one line, or a part of it, found exactly once in the file>
#   + <what that text becomes>
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
list="${1:-$here/tests/mutants.txt}"
only="${2:-}"
scratch="${SANDVALE_MUTATE_DIR:-$(mktemp -d /tmp/sandvale-mutate.XXXXXX)}"
jobs="$(nproc)"
src="$scratch/src"
build="$scratch/build"

[ -f "$list" ] || { echo "no list $list" >&2; exit 2; }
mkdir -p "$src"
# The working tree's files as they are (uncommitted changes included); only
# files whose content differs from the copy's are written, so a second run
# builds just what changed.
(cd "$here" && git ls-files -co --exclude-standard) | while IFS= read -r f; do
  [ -f "$here/$f" ] || continue
  if ! cmp -s "$here/$f" "$src/$f"; then
    mkdir -p "$(dirname "$src/$f")"
    cp "$here/$f" "$src/$f"
  fi
done
cmake -S "$src" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 2
echo "building the unchanged copy in $scratch"
cmake --build "$build" -j"$jobs" >"$scratch/build.log" 2>&1 || { echo "the unchanged copy does not build: $scratch/build.log" >&2; exit 2; }

declare -A baseline
run_folder() {  # folder -> 0 when all its tests pass
  make -C "$build/tests/$1" -j"$jobs" >>"$scratch/build.log" 2>&1 || return 3
  ctest --test-dir "$build/tests/$1" -j"$jobs" --stop-on-failure >"$scratch/ctest.log" 2>&1
}

survivors=()
stale=()
tried=0
killed=0
entry=0
# The list is read on its own descriptor: the builds and tests must not
# take lines of it from standard input.
while IFS= read -r head <&3; do
  case "$head" in '' | '#'*) continue ;; esac
  IFS= read -r minus <&3
  IFS= read -r plus <&3
  entry=$((entry + 1))
  file="$(echo "${head%%|*}" | xargs)"
  folders="${head#*|}"
  # Leading blanks are not part of the text: indentation stays as it is.
  find="${minus#- }"
  find="${find#"${find%%[! ]*}"}"
  replace="${plus#+ }"
  replace="${replace#"${replace%%[! ]*}"}"
  label="$file: $find  ->  $replace"
  if [ "${minus:0:2}" != "- " ] || [ "${plus:0:2}" != "+ " ]; then
    echo "entry $entry is malformed: $head" >&2
    exit 2
  fi
  [ -n "$only" ] && [[ "$file" != *"$only"* ]] && continue
  if [ ! -f "$src/$file" ] || [ "$(grep -cF -- "$find" "$src/$file")" != 1 ]; then
    stale+=("$label")
    echo "STALE     $label"
    continue
  fi
  for folder in $folders; do
    if [ -z "${baseline[$folder]:-}" ]; then
      run_folder "$folder" || { echo "tests/$folder fails unchanged: $scratch/ctest.log" >&2; exit 2; }
      baseline[$folder]=1
    fi
  done
  cp "$src/$file" "$scratch/original"
  FIND="$find" REPLACE="$replace" perl -i -pe \
    'if (!$done && index($_, $ENV{FIND}) >= 0) { substr($_, index($_, $ENV{FIND}), length($ENV{FIND})) = $ENV{REPLACE}; $done = 1 }' \
    "$src/$file"
  tried=$((tried + 1))
  verdict="SURVIVED"
  for folder in $folders; do
    run_folder "$folder"
    case $? in
      0) ;;
      3) verdict="no build"; break ;;
      *) verdict="killed by $folder"; break ;;
    esac
  done
  # A plain copy gives the restored file a new time, so it is built again.
  cp "$scratch/original" "$src/$file"
  if [ "$verdict" = SURVIVED ]; then
    survivors+=("$label")
  else
    killed=$((killed + 1))
  fi
  printf '%-22s %s\n' "$verdict" "$label"
done 3<"$list"

# Leave the copy built unchanged for the next run.
cmake --build "$build" -j"$jobs" >>"$scratch/build.log" 2>&1
echo
echo "$tried changes tried, $killed noticed, ${#survivors[@]} survived, ${#stale[@]} stale"
for s in "${survivors[@]}"; do echo "survivor: $s"; done
for s in "${stale[@]}"; do echo "stale:    $s"; done
[ ${#survivors[@]} -eq 0 ] && [ ${#stale[@]} -eq 0 ]
