#!/usr/bin/env bash
# Runs a test with its new-version folders on a real SMB share of its own,
# started before and stopped after, also when the test fails or is stopped.
#
#   with_smb_share.sh PORT [WINEPREFIX] -- COMMAND...
#
# Each test takes its own PORT (and PORT+1), so that tests running at once
# never share a server or a folder. With a Wine prefix, \\smbPORT\suite
# reaches the share there. The test finds in its environment:
#   PYREL_SMB_EXPORT  the exported folder: fixtures are written here, locally
#   PYREL_SMB_PATH    the same folder through the share (the smbnetfs mount)
#   PYREL_SMB_UNC     the same folder as a Windows program names it
#   SMB_SHARE_PORT, SMB_SHARE_DIR   for scripts/smb-share.sh (kill-server, up)
set -u
port=$1
shift
prefix=
if [ "$1" != -- ]; then
  prefix=$1
  shift
fi
shift
here=$(cd "$(dirname "$0")" && pwd)
share=$here/../scripts/smb-share.sh
export SMB_SHARE_PORT=$port SMB_SHARE_DIR=/tmp/pyrel-smb-$port SMB_SHARE_UNC_HOST=smb$port
if [ -n "$prefix" ]; then
  # A prefix of the test's own, made from the build's where there is one:
  # a copy takes a moment, a new prefix many seconds.
  base=${WINEPREFIX:-}
  export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    if [ -n "$base" ] && [ "$base" != "$prefix" ] && [ -f "$base/system.reg" ]; then
      rm -rf "$WINEPREFIX" && cp -a "$base" "$WINEPREFIX"
    else
      env -u DISPLAY -u WAYLAND_DISPLAY wineboot -i > /dev/null 2>&1
    fi
  fi
fi

# What a killed run left is cleared first: a stale mount, a server.
bash "$share" down > /dev/null 2>&1
# Kept after a failure for the server's logs; removed after a pass.
finish() {
  local status=$?
  bash "$share" down > /dev/null 2>&1
  if [ $status -eq 0 ]; then rm -rf "$SMB_SHARE_DIR"; else rm -rf "$SMB_SHARE_DIR/export"; fi
}
trap finish EXIT
trap 'exit 1' INT TERM
PYREL_SMB_PATH=$(bash "$share" up) || exit 1
PYREL_SMB_EXPORT=$(bash "$share" export)
# The export is emptied: a killed run may have left fixtures behind.
find "$PYREL_SMB_EXPORT" -mindepth 1 -delete
export PYREL_SMB_PATH PYREL_SMB_EXPORT PYREL_SMB_UNC="\\\\$SMB_SHARE_UNC_HOST\\suite"
"$@"
