#!/usr/bin/env bash
# Configures and builds into build/ (or $SANDVALE_BUILD_DIR), of type
# $SANDVALE_BUILD_TYPE (default RelWithDebInfo), with the extra CMake
# options of $SANDVALE_CMAKE_ARGS. Arguments go to "cmake --build".
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${SANDVALE_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE="${SANDVALE_BUILD_TYPE:-RelWithDebInfo}" \
  ${SANDVALE_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)" "$@"
