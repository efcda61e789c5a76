#!/usr/bin/env bash
# The progress window as a real window on a virtual display: a long start
# over a slow share shows it, and it is gone when the program starts; a
# quick start shows none.
#
#   progress_window.sh linux   LAUNCHER FIXTURE_DIR SLOW_SHARE_SOURCE
#   progress_window.sh windows LAUNCHER.exe FIXTURE_DIR SLOW_SHARE_SOURCE READER.exe
# Runs itself under xvfb-run when no display is set. The long start is real:
# a FUSE share that answers each request 8 ms late (slow_share.c), so the
# launcher keeps its own one-second rule. Its files are small: Wine's copy
# tells no progress before a file's end, and a copy that long would read as
# a silent share.
set -u
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
platform=$1 launcher=$2 fixtures=$3 slow_share_source=$4 reader=${5:-}
if [ "$platform" = windows ]; then
  # A prefix of its own, whose Wine server goes with this display.
  builds=$(dirname "$launcher")
  export WINEPREFIX=$builds/wineprefix-progress WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    cp -a "$builds/wineprefix" "$WINEPREFIX" 2> /dev/null || WINEDEBUG=-all wineboot -i > /dev/null 2>&1
  fi
fi
. "$(dirname "$0")/launcher_env.sh"
. "$(dirname "$slow_share_source")/slow_share.sh"
[ "$platform" = windows ] && trap 'wineserver -k; chmod -R u+w "$work"; rm -rf "$work"' EXIT

build_slow_share "$slow_share_source" "$work/slow_share" || exit 1
release=$work/release
mkdir -p "$release"
for i in $(seq 30); do head -c $((512 << 10)) /dev/urandom > "$release/part$i.bin"; done
SLOW_SHARE_DELAY=0.008 start_slow_share "$work/slow_share" "$release" "$work/requests" \
  "$work/mnt" -s || exit 1
trap 'stop_slow_share "$work/mnt"; [ "$platform" = windows ] && wineserver -k; chmod -R u+w "$work"; rm -rf "$work"' EXIT

folder=$work/Suite
mkdir -p "$folder"
make_program "$folder/Vestinel.exe"
printf '[NewVersions]\r\nDownloadNewVer=1\r\nNewVerPath=%s\r\n' "$(local_path "$work/mnt")" \
  > "$folder/Vestinel.ini"
cp "$launcher" "$folder/$launcher_name"

# The Windows build: the reader watches from the same prefix, as any
# program on the desktop could.
watch_windows() {
  local out=$1 seconds=$2
  rm -f "$work/ready"
  wine "$reader" "$(local_path "$out")" "$(local_path "$folder/started.log")" \
    "$(local_path "$work/ready")" "$seconds" > /dev/null 2>&1 &
  reader_pid=$!
  for _ in $(seq 300); do [ -e "$work/ready" ] && break; sleep 0.1; done
}

# With PYREL_SCREENSHOT=FILE.png, a picture of the window while it counts,
# for the guide: once some of the copies are written.
screenshot() {
  [ -n "${PYREL_SCREENSHOT:-}" ] || return 0
  local window
  for _ in $(seq 200); do
    [ "$(ls "$folder" | grep -c Pyrel-Loader-copy)" -ge 12 ] && break
    sleep 0.05
  done
  window=$(xdotool search --onlyvisible --name '^Pyrel-Loader$' 2> /dev/null | head -n 1)
  [ -n "$window" ] && import -window "$window" "$PYREL_SCREENSHOT"
}

start_launcher() {
  rm -f "$folder/started.log"
  (cd "$folder" && exec "${runner[@]:-env}" "$folder/$launcher_name" 2> "$work/stderr") &
  launcher_pid=$!
}
[ "$platform" = windows ] && runner=(wine)

if [ "$platform" = windows ]; then
  watch_windows "$work/long.txt" 60
  start_launcher
  screenshot
  wait $launcher_pid
  wait $reader_pid
  cat "$work/long.txt"
  texts=$(grep '^texts:' "$work/long.txt")
  check "the window has a caption without buttons, a taskbar button, and is centred" \
    grep -qx 'frame: caption, no system menu, taskbar button, centred' "$work/long.txt"
  check "it says what is being updated, in Bulgarian" \
    grep -q '^texts: Обновяване на Vestinel.exe\.\.\. |' <<< "$texts"
  check "it counts the files and megabytes this start copies" \
    grep -qE '\| [0-9]+ от 30 файла, [0-9]+ от 15 MB \|' <<< "$texts"
  check "no countdown while the share answers" bash -c '! grep -q "Сървърът" <<< "$1"' _ "$texts"
  positions=$(sed -n 's/.*| bar \([0-9]*\) | total |.*/\1/p' <<< "$texts")
  check "the bar advances" [ "$(sort -n <<< "$positions" | tail -1)" -gt "$(head -1 <<< "$positions")" ]
  check "the bar never goes back" [ "$(sort -n <<< "$positions")" = "$positions" ]
  check "it is never up once the program has started" \
    bash -c '! grep -q "program started" <<< "$1"' _ "$texts"
  check "it is gone when the launcher ends" grep -q '^gone:' "$work/long.txt"
else
  start_launcher
  window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Pyrel-Loader$' 2> /dev/null | head -n 1)
  check "a long start shows a dialog titled Pyrel-Loader" [ -n "$window" ]
  screenshot
  seen_after_start=no
  while kill -0 $launcher_pid 2> /dev/null; do
    if [ -s "$folder/started.log" ] && xdotool search --onlyvisible --name '^Pyrel-Loader$' > /dev/null 2>&1; then
      seen_after_start=yes
    fi
    sleep 0.02
  done
  wait $launcher_pid
  check "the dialog is gone once the program has started" [ "$seen_after_start" = no ]
  check "nothing on standard error" [ ! -s "$work/stderr" ]
fi
check "the long start started the program" wait_for_start "$folder"
check "and copied the release" same "$folder/part30.bin" "$release/part30.bin"
check "the log says how long the window was up" \
  grep -qE 'window-ms=[0-9]{3,}' "$cache_folder/Pyrel-Loader.log"

# Everything is up to date now, and the share answers as one on the local
# network does, 0.5 ms late: a warm start, quick, shows nothing.
stop_slow_share "$work/mnt"
start_slow_share "$work/slow_share" "$release" "$work/requests" "$work/mnt" -s || exit 1
if [ "$platform" = windows ]; then
  watch_windows "$work/warm.txt" 8
  start_launcher
  wait $launcher_pid
  wait $reader_pid
  check "a warm start shows no window" [ "$(cat "$work/warm.txt")" = none ]
else
  start_launcher
  seen=no zenity=no
  while kill -0 $launcher_pid 2> /dev/null; do
    xdotool search --name '^Pyrel-Loader$' > /dev/null 2>&1 && seen=yes
    pgrep -P $launcher_pid -x zenity > /dev/null && zenity=yes
    sleep 0.01
  done
  wait $launcher_pid
  check "a warm start shows no dialog" [ "$seen" = no ]
  check "and starts no zenity" [ "$zenity" = no ]
fi
check "the warm start started the program" wait_for_start "$folder"
check "its log entry has no window" bash -c '! tail -1 "$1" | grep -q window-ms' _ \
  "$cache_folder/Pyrel-Loader.log"
report
