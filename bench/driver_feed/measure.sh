#!/usr/bin/env bash
# How lean the program feeds the driver, before against after, in one
# session with the runs interleaved:
#
#   measure.sh BEFORE_BINARY AFTER_BINARY [ROUNDS]
#
# Each round plays the seeded flight headless on two pinned cores
# ($SV_CORES, default 6,7; LP_NUM_THREADS=2) at 320x240 and 640x480 with
# each binary in turn, a preloaded hook noting every present's wall time and
# the main thread's CPU time. Reported per run: frames per second over the
# stretch $SV_FIRST..$SV_LAST (default 100..700), main-thread CPU per frame
# there, the time from start to the flight's first frame (the third present,
# after the logo and the set-up frame) with a warm shader cache, and the fit
# of frame time to pixels (fixed ms + ms per megapixel). Then, once per
# binary, one first pass with an empty MESA_SHADER_CACHE_DIR and its worst
# frames, on two other cores ($SV_COLD_CORES, default 10,11) while the rounds
# run, with SANDVALE_REPORT_PROGRAMS counting programs built after loading
# (a build without that report counts none). The load average is printed before and after: the ratios are
# what carries over between sessions.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
before="$1" after="$2" rounds="${3:-2}"
cores="${SV_CORES:-6,7}" coldCores="${SV_COLD_CORES:-10,11}" first="${SV_FIRST:-100}" last="${SV_LAST:-700}"
work="$(mktemp -d /tmp/sv_feed.XXXXXX)"
gcc -O2 -shared -fPIC -o "$work/swap_log.so" "$here/swap_log.c" -ldl

run() {  # name binary width height frames [cache dir] [cores]
  local name="$1" bin="$2" w="$3" h="$4" frames="$5" cache="${6:-}" on="${7:-$cores}"
  (cd "$work" && env SWAP_LOG="$work/$name.log" LD_PRELOAD="$work/swap_log.so" SANDVALE_HEADLESS=1 \
    SANDVALE_REPORT_PROGRAMS=1 LP_NUM_THREADS=2 ${cache:+MESA_SHADER_CACHE_DIR=$cache} taskset -c "$on" \
    "$bin" -SEED 42 -WIDTH="$w" -HEIGHT="$h" -AUTOKILL_TIME="$frames" >"$work/$name.out" 2>&1) || true
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
# The shader cache warm for both, once.
run warm-before "$before" 320 240 30
run warm-after "$after" 320 240 30
(
  for which in before after; do
    bin="$before"
    [ "$which" = after ] && bin="$after"
    mkdir -p "$work/cache-$which"
    run "$which-cold" "$bin" 320 240 1752 "$work/cache-$which" "$coldCores"
  done
) &
cold=$!
for r in $(seq 1 "$rounds"); do
  for res in 320x240 640x480; do
    for which in before after; do
      bin="$before"
      [ "$which" = after ] && bin="$after"
      run "$which-$res-$r" "$bin" "${res%x*}" "${res#*x}" "$((last + 2))"
    done
  done
done
wait "$cold"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$here/summarise.py" "$work" "$rounds" "$first" "$last"
echo "logs in $work"
