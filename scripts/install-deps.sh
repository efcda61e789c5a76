#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test both products.
set -eu
packages=(
  cmake ninja-build g++ googletest          # Linux build and tests
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64  # Windows cross build
  wine wine64                               # Windows tests
  xvfb xauth xdotool x11-utils              # message boxes as real windows
  file                                      # checks on the built binaries
  hyperfine strace rsync time fuse3 libfuse3-dev pkg-config  # bench/run.sh
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}; run this script as root to install them." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
