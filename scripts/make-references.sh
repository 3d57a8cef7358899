#!/usr/bin/env bash
# Makes the reference frames of -VALIDATE again: a validation run headless
# on Mesa's llvmpipe at 640x480 writes its frames, reduced to 160x120, as
# PPM files; they replace resources/validate/*.ppm and the program is built
# again to carry them. Run it when the look of the flight changes on
# purpose, look at the new frames, and commit them.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${SANDVALE_BUILD_DIR:-$here/build}"
"$here/scripts/deps.sh"
"$here/scripts/build.sh" --target sandvale
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/frames"
# The run compares with the old references and fails where the look has
# changed; only the frames it writes matter here.
(cd "$work" && env SANDVALE_HEADLESS=1 LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe \
  SANDVALE_VALIDATION_OUT="$work/frames" "$build/demo/sandvale" -VALIDATE -WIDTH=640 -HEIGHT=480 \
  >"$work/out.txt" 2>"$work/err.txt") || true
grep '^Validation :' "$work/err.txt" || true
if ! grep -q '"renderer": "llvmpipe' "$work"/*validation.json 2>/dev/null; then
  echo "make-references: the run did not finish on llvmpipe; references unchanged" >&2
  exit 1
fi
frames=("$work"/frames/frame*.ppm)
expected=$(grep -c '^VALIDATE' "$here/resources/resources.list")
if [ "${#frames[@]}" -ne "$expected" ]; then
  echo "make-references: expected $expected frames, got ${#frames[@]}; references unchanged" >&2
  exit 1
fi
rm -f "$here"/resources/validate/frame*.ppm
cp "${frames[@]}" "$here/resources/validate/"
"$here/scripts/build.sh" --target sandvale
ls -l "$here"/resources/validate/
