#!/usr/bin/env bash
# scripts/run.sh starts the program of the build directory it was given
# ($SANDVALE_BUILD_DIR), not the default build/. Packages and the build are
# stood in for, so nothing is installed or compiled here.
set -euo pipefail
source_dir="$1"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/scripts" "$tree/build/demo" "$tree/elsewhere/demo"
cp "$source_dir/scripts/run.sh" "$tree/scripts/"
printf '#!/bin/sh\nexit 0\n' > "$tree/scripts/deps.sh"
printf '#!/bin/sh\nexit 0\n' > "$tree/scripts/build.sh"
printf '#!/bin/sh\necho "default build $*"\n' > "$tree/build/demo/sandvale"
printf '#!/bin/sh\necho "chosen build $*"\n' > "$tree/elsewhere/demo/sandvale"
chmod +x "$tree"/scripts/*.sh "$tree"/build/demo/sandvale "$tree"/elsewhere/demo/sandvale
got="$(SANDVALE_BUILD_DIR="$tree/elsewhere" "$tree/scripts/run.sh" -AUTOKILL)"
[ "$got" = "chosen build -AUTOKILL" ] || { echo "with SANDVALE_BUILD_DIR: $got"; exit 1; }
got="$(env -u SANDVALE_BUILD_DIR "$tree/scripts/run.sh")"
[ "$got" = "default build " ] || { echo "without SANDVALE_BUILD_DIR: $got"; exit 1; }
echo "run.sh follows the build directory"
