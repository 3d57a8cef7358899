#!/usr/bin/env bash
# Proves the Debian package: installs it into a clean Debian root (a
# minimal debootstrap root with nothing else, as root through chroot) with
# only the packages it declares, and runs "sandvale --version" and a short
# headless run there.
#
#   scripts/package-check.sh PACKAGE.deb
#
# The pristine root is made once and kept outside the clone, in
# $SANDVALE_ROOT_CACHE (default /var/cache/sandvale-ci): every check copies it
# and throws the copy away, so nothing a check installs reaches the next.
# A root older than a week is made again. Needs root, debootstrap and the
# Debian mirror ($SANDVALE_DEBIAN_MIRROR, default the one apt uses here).
set -euo pipefail
deb="$(readlink -f "$1")"
suite="${SANDVALE_DEBIAN_SUITE:-bookworm}"
mirror="${SANDVALE_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
cache="${SANDVALE_ROOT_CACHE:-/var/cache/sandvale-ci}"
pristine="$cache/$suite-minbase"
start=$(date +%s)

if [ -z "$(find "$pristine/.complete" -mtime -7 2>/dev/null)" ]; then
  echo "package-check: making a minimal $suite root in $pristine"
  mkdir -p "$cache"
  fresh="$(mktemp -d "$cache/.making.XXXXXX")"
  debootstrap --variant=minbase "$suite" "$fresh" "$mirror" >"$fresh.log" 2>&1 ||
    { tail -20 "$fresh.log" >&2; rm -rf "$fresh" "$fresh.log"; exit 1; }
  touch "$fresh/.complete"
  # Whole or not at all: a check stopped half-way leaves no broken cache.
  rm -rf "$pristine.old"
  [ -d "$pristine" ] && mv "$pristine" "$pristine.old"
  mv "$fresh" "$pristine"
  rm -rf "$pristine.old" "$fresh.log"
fi

root="$(mktemp -d "${TMPDIR:-/tmp}/sandvale-root.XXXXXX")"
cleanup() {
  umount "$root/proc" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
chmod 755 "$root"  # apt's own user reads its lists there
cp -a "$pristine/." "$root/"
rm -f "$root/.complete"
mount -t proc proc "$root/proc"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }

before=$(in_root dpkg-query -W -f='${Package}\n' | wc -l)
# The copy is thrown away: apt may fetch as root.
in_root apt-get -o APT::Sandbox::User=root update -qq
# Only what the package declares: no recommended packages.
in_root apt-get -o APT::Sandbox::User=root install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" >"$root/tmp/install.txt" 2>&1 ||
  { tail -30 "$root/tmp/install.txt" >&2; exit 1; }
after=$(in_root dpkg-query -W -f='${Package}\n' | wc -l)
if in_root dpkg-query -W -f='${Package}\n' | grep -- '-dev$'; then
  echo "package-check: the package pulled in development packages" >&2
  exit 1
fi

in_root sh -c 'cd /tmp && sandvale --version && sandvale-compare --version'
in_root sh -c 'cd /tmp && SANDVALE_HEADLESS=1 sandvale -AUTOKILL -WIDTH=160 -HEIGHT=120 -CAPTURE=10 >run.txt 2>&1' ||
  { tail -20 "$root/tmp/run.txt" >&2; exit 1; }
[ -s "$root/tmp/Screen0000.bmp" ] || { echo "package-check: the installed program drew no frame" >&2; exit 1; }
size=$(stat -c %s "$deb")
echo "package-check: $(basename "$deb") ($size bytes) installed with $((after - before)) packages into a clean $suite root;" \
     "--version and a headless run of 21 frames work there ($(( $(date +%s) - start )) s)"
