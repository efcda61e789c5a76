#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test both products.
set -eu
packages=(
  cmake ninja-build g++ googletest          # Linux build and tests
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64  # Windows cross build
  wine wine64                               # Windows tests
  xvfb xauth xdotool x11-utils              # message boxes as real windows
  file                                      # checks on the built binaries
  clang libclang-rt-14-dev                  # fuzz targets (libFuzzer, sanitizers)
  python3                                   # the profile comparison; reading the check's JSON
  python3-pefile                            # the PE reader against pefile
  locales                                   # a Bulgarian workstation under Wine
  hyperfine strace rsync time fuse3 libfuse3-dev pkg-config  # bench/run.sh
  bc                                        # timed starts: bench/run.sh, the frozen-share test
  samba smbnetfs smbclient  # a share on loopback (scripts/smb-share.sh); a system smbd keeps port 445
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}; run this script as root to install them." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
# The tests run in C.UTF-8, which libc-bin carries but a trimmed system may
# lack; Wine takes the ANSI code page from the locale: bg_BG gives code page
# 1251.
for wanted in C.UTF-8:C bg_BG.UTF-8:bg_BG; do
  name=${wanted%%:*}
  listed=${name%%.*}.utf8
  locale -a 2> /dev/null | grep -qx "$listed" && continue
  if [ "$(id -u)" -ne 0 ]; then
    echo "Locale $name missing; run this script as root to generate it." >&2
    exit 1
  fi
  localedef -i "${wanted##*:}" -f UTF-8 "$name"
done
