#!/usr/bin/env bash
# What each pass of a benchmark builds, per graphics API, and the runs side
# by side:
#
#   passes.sh [BINARY]      (default build/demo/sandvale)
#
# Plays `-BENCHMARK -AUTOQUIT -PASSES 3` headless at $SV_SIZE (default
# 640x480) with each API of $SV_APIS (default "gl gles vulkan") in turn, on
# two pinned cores ($SV_CORES, default 8,9; LP_NUM_THREADS=2), each in a
# folder of its own, with swap_log.c counting the pipelines, shader modules
# and LLVM modules (the drivers' JIT builds) made at each present. Prints
# those per pass (the first is not measured: the later ones should build
# nothing) with the presents that built anything after the first, then the
# comparison of the runs' results by sandvale-compare beside the binary.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-build/demo/sandvale}")"
apis="${SV_APIS:-gl gles vulkan}" size="${SV_SIZE:-640x480}" cores="${SV_CORES:-8,9}"
compare="$(dirname "$bin")/../compare/sandvale-compare"
work="$(mktemp -d /tmp/sv_passes.XXXXXX)"
gcc -O2 -shared -fPIC -o "$work/swap_log.so" "$here/swap_log.c" -ldl

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for api in $apis; do
  mkdir -p "$work/$api"
  (cd "$work/$api" && SANDVALE_HEADLESS=1 SANDVALE_API="$api" LP_NUM_THREADS=2 SWAP_LOG="$work/$api.log" \
    LD_PRELOAD="$work/swap_log.so" taskset -c "$cores" "$bin" -BENCHMARK -AUTOQUIT -PASSES 3 \
    -WIDTH="${size%x*}" -HEIGHT="${size#*x}" >"$work/$api.out" 2>&1) || echo "$api: exit code $?"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 -B "$here/passes.py" "$work" $apis
jsons=()
for api in $apis; do jsons+=("$work/$api"/*.json); done
[ -x "$compare" ] && (cd "$work" && "$compare" "${jsons[@]}")
echo "runs in $work"
