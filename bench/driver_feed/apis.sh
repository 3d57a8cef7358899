#!/usr/bin/env bash
# The graphics APIs side by side, one binary, in one session with the runs
# interleaved:
#
#   apis.sh [BINARY] [ROUNDS]      (default build/demo/sandvale, 2 rounds)
#
# Each round plays the seeded flight (-SEED 42) headless on two pinned cores
# ($SV_CORES, default 6,7; LP_NUM_THREADS=2) at each size of $SV_SIZES
# (default "640x480 320x240") with each API of $SV_APIS (default
# "gl gles vulkan") in turn. The stretch measured is frames $SV_FIRST..$SV_LAST
# (default 100..700) of pass $SV_PASS (default 2) of the looping flight, so
# that whatever the first pass builds is built; swap_log.c notes each
# present's wall and main-thread CPU time and the pipelines, shader modules
# and LLVM modules (the drivers' JIT builds) made so far, and perf samples
# every thread ($SV_PERF_HZ per second of CPU, default 500, with
# $SV_PERF_STACK bytes of the stack, default 2048, to find the caller;
# SV_PERF=0 runs without perf) to split the
# main thread's CPU time between the program's own code, the driver (Mesa,
# LLVM, its JIT code, the GL and Vulkan loaders), the kernel and the rest;
# time in the C and C++ libraries goes to whichever of the program and the
# driver called them.
# With $SV_MAIN_CORE and $SV_THREAD_CORES set (a core, and a list), the
# main thread runs alone on the one and the threads it starts on the others,
# instead of all of them sharing $SV_CORES: the main thread's caches are then
# its own, which shows how much of its time the rasterizer's use of the same
# cores costs it.
# Reported per API and size: frames per second over the stretch, main-thread
# CPU ms per frame and its split, the builds in the stretch and in the
# frames before it. The load average is printed before and after: the
# ratios between the APIs are what carries over between sessions.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-build/demo/sandvale}")" rounds="${2:-2}"
apis="${SV_APIS:-gl gles vulkan}" sizes="${SV_SIZES:-640x480 320x240}" cores="${SV_CORES:-6,7}"
first="${SV_FIRST:-100}" last="${SV_LAST:-700}" pass="${SV_PASS:-2}" perfHz="${SV_PERF_HZ:-500}" perfStack="${SV_PERF_STACK:-2048}"
flight=1750
pin=()
if [ -n "${SV_MAIN_CORE:-}" ] && [ -n "${SV_THREAD_CORES:-}" ]; then
  cores="$SV_MAIN_CORE,$SV_THREAD_CORES"
  pin=(SWAP_LOG_MAIN_CPU="$SV_MAIN_CORE" SWAP_LOG_THREAD_CPUS="$SV_THREAD_CORES")
fi
systemLibs='libc\.so|libstdc\+\+|libm\.so|libgcc_s|ld-linux|kernel'
work="$(mktemp -d /tmp/sv_apis.XXXXXX)"
gcc -O2 -shared -fPIC -o "$work/swap_log.so" "$here/swap_log.c" -ldl
perfOn=1
[ "${SV_PERF:-1}" = 0 ] && perfOn=0
[ $perfOn = 1 ] && ! perf record -q -o /dev/null -- true 2>/dev/null && perfOn=0 && echo "perf cannot record here: no split"

run() {  # name api width height frames
  local name="$1" api="$2" w="$3" h="$4" frames="$5" perf=()
  [ $perfOn = 1 ] && perf=(perf record -q -k CLOCK_MONOTONIC -c "$((1000000000 / perfHz))" -e cpu-clock
    --call-graph "dwarf,$perfStack" -o "$work/$name.perf" --)
  # The hook is preloaded into the program alone: perf would write the log too as it ends.
  (cd "$work" && SANDVALE_HEADLESS=1 SANDVALE_API="$api" LP_NUM_THREADS=2 taskset -c "$cores" "${perf[@]}" \
    env "${pin[@]}" SWAP_LOG="$work/$name.log" LD_PRELOAD="$work/swap_log.so" "$bin" -SEED 42 -WIDTH="$w" -HEIGHT="$h" -AUTOKILL_TIME="$frames" >"$work/$name.out" 2>&1) || true
  if [ $perfOn = 1 ] && [ -f "$work/$name.perf" ]; then
    # One line a sample: pid/tid, time, the library of the code sampled, and
    # the first caller outside the C/C++ libraries and the kernel.
    perf script --no-inline -i "$work/$name.perf" -F pid,tid,time,ip,dso 2>"$work/$name.script" | awk '
      /^ *[0-9]+\/[0-9]+ / { ids = $1; t = $2; leaf = ""; caller = ""; next }
      /^\t/ { if (leaf == "") leaf = $NF; else if (caller == "" && $NF !~ /'"$systemLibs"'/) caller = $NF; next }
      /^$/ { if (ids != "") print ids, t, leaf, (caller == "" ? "-" : caller); ids = "" }' >"$work/$name.samples"
    if [ -s "$work/$name.samples" ]; then rm -f "$work/$name.perf"; fi
  fi
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for api in $apis; do  # each driver's shader cache warm, once
  run "warm-$api" "$api" 320 240 30
done
frames=$(((pass - 1) * flight + last + 4))
for r in $(seq 1 "$rounds"); do
  for res in $sizes; do
    for api in $apis; do
      run "$api-$res-$r" "$api" "${res%x*}" "${res#*x}" "$frames"
      echo "round $r $res $api done $(date +%T), load $(cut -d' ' -f1 /proc/loadavg)"
    done
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 -B "$here/apis.py" "$work" "$rounds" "$perfHz" "$((first + (pass - 1) * flight))" "$((last + (pass - 1) * flight))" \
  "$apis" "$sizes"
echo "logs in $work"
