#!/usr/bin/env bash
# Builds and runs the program. Without a reachable display the program
# picks its headless desktop by itself. Arguments go to the program,
# for example: scripts/run.sh -BENCHMARK. The build goes to build/ (or
# $SANDVALE_BUILD_DIR).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/deps.sh"
"$here/scripts/build.sh" --target sandvale
cd "${SANDVALE_BUILD_DIR:-$here/build}/demo"
exec ./sandvale "$@"
