#!/usr/bin/env bash
# Captures seeded frames with two builds of the program and compares them
# byte for byte: compare_frames.sh BEFORE_BINARY AFTER_BINARY [FRAME...]
# (default frames 2 200 600 900 1140 1600, at 320x240, headless). The
# frames are drawn in a validation run, without the text windows (their
# frame rate differs from run to run); one more capture of frame 2 with the
# windows compares the status line (the bottom 16 rows).
set -uo pipefail
before="$(realpath "$1")" after="$(realpath "$2")"  # the captures run in folders of their own
shift 2
frames=("$@")
[ ${#frames[@]} -gt 0 ] || frames=(2 200 600 900 1140 1600)
out="$(mktemp -d /tmp/sv_frames.XXXXXX)"
capture() {  # binary folder frame [words...]
  local bin="$1" dir="$2" n="$3"
  shift 3
  mkdir -p "$dir"
  (cd "$dir" && SANDVALE_HEADLESS=1 "$bin" "$@" -WIDTH=320 -HEIGHT=240 -CAPTURE="$n" -AUTOKILL_TIME="$n" \
    -CAPTURE_DIR="$dir" >/dev/null 2>&1)
}
for which in before after; do
  bin="$before"
  [ "$which" = after ] && bin="$after"
  for n in "${frames[@]}"; do capture "$bin" "$out/$which/$n" "$n" -VALIDATE & done
  capture "$bin" "$out/$which/status" 2 -SEED 42 &
done
wait
status=0
for n in "${frames[@]}"; do
  a="$out/before/$n/Screen0000.bmp" b="$out/after/$n/Screen0000.bmp"
  if [ -f "$a" ] && cmp -s "$a" "$b"; then
    echo "frame $n identical ($(stat -c %s "$a") bytes)"
  else
    echo "frame $n DIFFERS (or is missing): $a $b"
    status=1
  fi
done
crop() { convert "$1" -crop 320x16+0+224 +repage rgb:-; }
if cmp -s <(crop "$out/before/status/Screen0000.bmp") <(crop "$out/after/status/Screen0000.bmp"); then
  echo "status line identical"
else
  echo "status line DIFFERS"
  status=1
fi
echo "captures in $out"
exit $status
