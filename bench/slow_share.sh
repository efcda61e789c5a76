# shellcheck shell=bash
# Sourced by the scripts that serve a folder through slow_share.c: the
# benchmark and the frozen-share test.

# build_slow_share SOURCE_FILE PROGRAM
build_slow_share() {
  # shellcheck disable=SC2046 # the flags are words
  cc -O2 -Wall -Wextra -Werror -o "$2" "$1" $(pkg-config --cflags --libs fuse3)
}

# start_slow_share PROGRAM SOURCE_DIR STATS_FILE MOUNTPOINT [OPTION...]:
# serves SOURCE_DIR read-only at MOUNTPOINT in the background (single-threaded
# with -s), and sets slow_share_pid. SLOW_SHARE_FREEZE, SLOW_SHARE_DELAY and
# SLOW_SHARE_CACHE pass through the environment.
start_slow_share() {
  local program=$1 source=$2 stats=$3 mount=$4
  shift 4
  mkdir -p "$mount"
  "$program" "$source" "$stats" "$mount" -f -o ro "$@" > /dev/null 2>&1 &
  slow_share_pid=$!
  # Looked for in the table of mounts: a status call on the mount point would
  # be the share's first request, the one a server told to stop at the
  # existence test stops at.
  for _ in $(seq 50); do
    awk -v m="$mount" '$2 == m { f = 1 } END { exit !f }' /proc/mounts && return 0
    sleep 0.1
  done
  echo "slow_share did not mount $mount" >&2
  return 1
}

# stop_slow_share MOUNTPOINT: unmounts, and waits for the server to end, a
# stopped one woken up first.
stop_slow_share() {
  [ -n "${slow_share_pid:-}" ] || return 0
  kill -CONT "$slow_share_pid" 2> /dev/null || true
  fusermount3 -u "$1" 2> /dev/null || true
  wait "$slow_share_pid" 2> /dev/null || true
  slow_share_pid=
}
