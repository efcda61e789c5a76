#!/usr/bin/env bash
# From the click to the progress window, for a long start: the launcher
# started over a FUSE share that answers each request 8 ms late, with 30
# files of 512 KiB to copy (as the progress-window test), and the time until
# the window is on the virtual display. Prints the figures of each build.
#
#   bash bench/window.sh [RESULTS]     (WINDOW_RUNS=N, 5 by default)
# With RESULTS, each build's times, in seconds, go to RESULTS/window-BUILD.times
# too, for bench/report.py. Runs itself under xvfb-run when no display is set.
set -eu
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
cd "$(dirname "$0")/.."
repo=$PWD
runs=${WINDOW_RUNS:-5}
results=${1:-}
. bench/slow_share.sh
. scripts/wine-env.sh
work=$(mktemp -d "${TMPDIR:-/var/tmp}/pyrel-window.XXXXXX")
slow_share_pid=
trap 'stop_slow_share "$work/mnt"; wineserver -k 2> /dev/null || true; rm -rf "$work"' EXIT
build_slow_share bench/slow_share.c "$work/slow_share"
mkdir -p "$work/release"
for i in $(seq 30); do head -c $((512 << 10)) /dev/urandom > "$work/release/part$i.bin"; done
SLOW_SHARE_DELAY=0.008 start_slow_share "$work/slow_share" "$work/release" "$work/requests" \
  "$work/mnt" -s

now() { date +%s%N; }

# A fresh program folder each run, so that every start copies the release.
program_folder() {
  local build=$1 folder=$work/$1-$2
  mkdir -p "$folder"
  if [ "$build" = windows ]; then
    cp build/windows/tests/fixtures/probe-5.0.1.0.exe "$folder/Vestinel.exe"
    cp build/windows/Pyrel-Loader.exe "$folder/"
    printf '[NewVersions]\r\nDownloadNewVer=1\r\nNewVerPath=Z:%s\r\n' "${work//\//\\}\\mnt" \
      > "$folder/Vestinel.ini"
  else
    printf '#!/bin/sh\ntrue\n' > "$folder/Vestinel.exe"
    chmod 755 "$folder/Vestinel.exe"
    cp build/linux/Pyrel-Loader "$folder/"
    printf '[NewVersions]\r\nDownloadNewVer=1\r\nNewVerPath=%s/mnt\r\n' "$work" > "$folder/Vestinel.ini"
  fi
  echo "$folder"
}

# Milliseconds from the start of |1| until a window titled Pyrel-Loader is
# mapped; the start then runs to its end.
click_to_window() {
  local command=$1 from seen=
  export XDG_CACHE_HOME=$work/cache-$RANDOM
  from=$(now)
  $command > /dev/null 2>&1 &
  local pid=$!
  while kill -0 $pid 2> /dev/null; do
    if xdotool search --onlyvisible --name '^Pyrel-Loader$' > /dev/null 2>&1; then
      seen=$(now)
      break
    fi
    sleep 0.005
  done
  wait $pid || true
  [ -n "$seen" ] && echo $(((seen - from) / 1000000)) || echo none
}

for build in linux windows; do
  figures=()
  for run in $(seq "$runs"); do
    folder=$(program_folder "$build" "$run")
    if [ "$build" = windows ]; then
      figures+=("$(click_to_window "wine $folder/Pyrel-Loader.exe")")
    else
      figures+=("$(click_to_window "$folder/Pyrel-Loader")")
    fi
  done
  sorted=$(printf '%s\n' "${figures[@]}" | sort -n | tr '\n' ' ')
  echo "$build: click to window, ms, $runs runs sorted: $sorted"
  [ -n "$results" ] && printf '%s\n' "${figures[@]}" | awk '{ print $1 / 1000 }' > "$results/window-$build.times"
done
