#!/usr/bin/env bash
# Builds everything and runs every test (unit, rendering, integration and
# the tests that open a real window under Xvfb).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/deps.sh"
"$here/scripts/build.sh"
cd "${SANDVALE_BUILD_DIR:-$here/build}"
ctest --output-on-failure -j"$(nproc)" "$@"
