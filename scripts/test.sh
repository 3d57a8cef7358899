#!/usr/bin/env bash
# Builds everything and runs every test (unit, rendering, integration and
# the tests that open a real window under Xvfb); then the tests labelled
# "api" (the device and render-path tests that compare with the CPU
# reference, and the validation run) again in each further graphics API of
# $SANDVALE_TEST_APIS (words of SANDVALE_API; default "gles", and "vulkan"
# when the build has the Vulkan backend; empty: none).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/deps.sh"
"$here/scripts/build.sh"
cd "${SANDVALE_BUILD_DIR:-$here/build}"
built_apis="gles"
grep -q '^SANDVALE_VULKAN:BOOL=ON' CMakeCache.txt && built_apis="gles vulkan"
apis="${SANDVALE_TEST_APIS-$built_apis}"
ctest --output-on-failure -j"$(nproc)" "$@"
for api in $apis; do
  echo "Tests again with SANDVALE_API=$api"
  SANDVALE_API="$api" ctest --output-on-failure -j"$(nproc)" -L api "$@"
done
