#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test both products.
# One line a step; apt's and dpkg's own words go to a log, whose end is shown
# when a step fails.
set -eu
packages=(
  cmake ninja-build g++ googletest          # Linux build and tests
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64  # Windows cross build
  wine wine64                               # Windows tests
  xvfb xauth xdotool x11-utils              # message boxes as real windows
  zenity                                    # the progress dialog of the Linux build
  imagemagick                               # the progress window's screenshot (import)
  file                                      # checks on the built binaries
  clang libclang-rt-14-dev                  # fuzz targets (libFuzzer, sanitizers)
  python3                                   # the profile comparison; reading the check's JSON
  python3-pefile                            # the PE reader against pefile
  locales                                   # a Bulgarian workstation under Wine
  hyperfine strace rsync time fuse3 libfuse3-dev pkg-config  # bench/run.sh
  bc                                        # timed starts: bench/run.sh, the frozen-share test
  samba smbnetfs smbclient  # a share on loopback (scripts/smb-share.sh); a system smbd keeps port 445
)
log=${TMPDIR:-/tmp}/pyrel-install-deps.log

need_root() {
  [ "$(id -u)" -eq 0 ] && return
  echo "$1" >&2
  exit 1
}

# Runs a step with its output in the log: "what... done", or "what... failed"
# and the log's last lines.
step() {
  local what=$1
  shift
  printf '%s... ' "$what"
  [ -n "${log_begun:-}" ] || : > "$log"
  log_begun=1
  echo "== $what: $*" >> "$log"
  if "$@" >> "$log" 2>&1 < /dev/null; then
    echo done
    return
  fi
  echo failed
  echo "The last lines of $log:" >&2
  tail -n 20 "$log" | sed 's/^/  /' >&2
  exit 1
}

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  need_root "Missing packages: ${missing[*]}; run this script as root to install them."
  # No questions asked; debconf's note on a missing apt-utils and the
  # service scripts' words on runlevels stay in the log with the rest.
  export DEBIAN_FRONTEND=noninteractive
  step "Reading the package lists" apt-get update
  step "Installing ${#missing[@]} packages" apt-get install -y "${missing[@]}"
fi
# The tests run in C.UTF-8, which libc-bin carries but a trimmed system may
# lack; Wine takes the ANSI code page from the locale: bg_BG gives code page
# 1251.
for wanted in C.UTF-8:C bg_BG.UTF-8:bg_BG; do
  name=${wanted%%:*}
  listed=${name%%.*}.utf8
  locale -a 2> /dev/null | grep -qx "$listed" && continue
  need_root "Locale $name missing; run this script as root to generate it."
  step "Making the locale $name" localedef -i "${wanted##*:}" -f UTF-8 "$name"
done
