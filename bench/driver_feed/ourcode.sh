#!/usr/bin/env bash
# The program's own code per frame, alone and with a driver, in one session
# with the runs interleaved:
#
#   ourcode.sh [BINARY ...]      (default build/demo/sandvale)
#
# Each of $SV_ROUNDS rounds (default 2) plays, with each binary in turn, the first $SV_FRAMES frames (default 702) of the seeded
# flight (-SEED 42) headless at $SV_SIZE (default 640x480) on two pinned
# cores ($SV_CORES, default 6,7; LP_NUM_THREADS=2) with each API of $SV_APIS
# (default "null gl"), perf sampling at $SV_PERF_HZ (default 2000). The null
# device draws nothing, so its run is the program's own work with nothing
# else on the main thread; the difference in our code between it and an API
# is what the driver's work in between costs our code (its data pushed out of
# the caches). Printed per API: the main thread's CPU per frame from the
# flight's first frame, by library, and our code by function ($SV_TOP lines,
# default 25), averaged over the rounds. The load average is printed before
# and after.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
[ $# -gt 0 ] || set -- build/demo/sandvale
bins=()
for b in "$@"; do bins+=("$(realpath "$b")"); done
rounds="${SV_ROUNDS:-2}"
apis="${SV_APIS:-null gl}" size="${SV_SIZE:-640x480}" cores="${SV_CORES:-6,7}" frames="${SV_FRAMES:-702}"
hz="${SV_PERF_HZ:-2000}" top="${SV_TOP:-25}"
work="$(mktemp -d /tmp/sv_ourcode.XXXXXX)"
perf record -q -o /dev/null -- true 2>/dev/null || { echo "perf cannot record here"; exit 1; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
runs=()
for i in "${!bins[@]}"; do
  echo "binary $((i + 1)): ${bins[$i]}"
  for api in $apis; do  # each driver's shader cache warm, once
    (cd "$work" && SANDVALE_HEADLESS=1 SANDVALE_API="$api" "${bins[$i]}" -SEED 42 -WIDTH=320 -HEIGHT=240 \
      -AUTOKILL_TIME=30 >/dev/null 2>&1) || true
    runs+=("$api-$((i + 1))")
  done
done
for r in $(seq 1 "$rounds"); do
  for i in "${!bins[@]}"; do
    for api in $apis; do
      name="$api-$((i + 1))-$r"
      (cd "$work" && SANDVALE_HEADLESS=1 SANDVALE_API="$api" LP_NUM_THREADS=2 taskset -c "$cores" \
        perf record -q -F "$hz" -o "$work/$name.perf" -- "${bins[$i]}" -SEED 42 -WIDTH="${size%x*}" \
        -HEIGHT="${size#*x}" -AUTOKILL_TIME="$frames" >"$work/$name.out" 2>&1) || true
      perf script -i "$work/$name.perf" -F tid,time,ip,sym,dso >"$work/$name.script" 2>/dev/null
      rm -f "$work/$name.perf"
      echo "round $r binary $((i + 1)) $api done $(date +%T), load $(cut -d' ' -f1 /proc/loadavg)"
    done
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 -B "$here/ourcode.py" "$work" "$rounds" "$frames" "$hz" "${runs[*]}" "$top"
echo "scripts in $work"
