#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if missing.
set -euo pipefail
packages=(cmake g++ make pkg-config ccache
          libsdl2-dev libx11-dev libepoxy-dev libgl1-mesa-dri libegl-mesa0 libegl1
          libvulkan-dev mesa-vulkan-drivers vulkan-validationlayers glslang-dev spirv-tools
          libgtest-dev libgmock-dev libbenchmark-dev
          xvfb xauth imagemagick valgrind
          help2man dpkg-dev debootstrap chromium glslang-tools)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "${missing[@]}"
fi
