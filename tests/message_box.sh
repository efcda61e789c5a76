#!/usr/bin/env bash
# The message box as a real window on a virtual display: the launcher waits
# for the user to close it before it starts the program.
#
#   message_box.sh linux   LAUNCHER
#   message_box.sh windows LAUNCHER.exe DRIVER.exe FIXTURE_DIR
# Runs itself under xvfb-run when no display is set.
set -u
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
platform=$1
launcher=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/checks.sh"

folder=$work/Suite
mkdir -p "$folder"

# What a taskbar lists: a mapped window titled Pyrel-Loader that is neither
# marked to be left out of it nor transient for another window.
taskbar_entry() {
  local window
  for window in $(xdotool search --onlyvisible --name '^Pyrel-Loader$' 2> /dev/null); do
    xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR && continue
    xprop -id "$window" WM_TRANSIENT_FOR | grep -q 'window id' && continue
    return 0
  done
  return 1
}

if [ "$platform" = windows ]; then
  driver=$3
  # A prefix of its own: a Wine server that other tests started without a
  # display would show no windows. Its server goes with the display.
  builds=$(dirname "$launcher")
  export WINEPREFIX=$builds/wineprefix-display WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    cp -a "$builds/wineprefix" "$WINEPREFIX" 2> /dev/null || wineboot -i > /dev/null 2>&1
  fi
  trap 'wineserver -k; rm -rf "$work"' EXIT
  cp "$4/probe-5.0.1.0.exe" "$folder/Vestinel.exe"
  cp "$launcher" "$folder/Pyrel-Loader.exe"
  (cd "$folder" && wine "$folder/Pyrel-Loader.exe") &
  launcher_pid=$!
  seen=$(timeout 90 wine "$driver" --look-only | tr -d '\r')
  check "the box shows title and message B, owned by the main window with a taskbar button" \
    [ "$seen" = "Pyrel-Loader
Липсва конфигурационен файл!
owner: Pyrel-Loader, visible, taskbar button" ]
  check "the display shows a taskbar entry titled Pyrel-Loader" taskbar_entry
  sleep 1
  check "nothing started while the box is open" [ ! -e "$folder/started.log" ]
  check "the launcher waits for the box" kill -0 $launcher_pid
  timeout 90 wine "$driver" > /dev/null

  # No program at all: message A, and nothing is started after it.
  empty=$work/Office
  mkdir -p "$empty"
  cp "$launcher" "$empty/Pyrel-Loader.exe"
  (cd "$empty" && wine "$empty/Pyrel-Loader.exe") &
  empty_pid=$!
  seen=$(timeout 90 wine "$driver" | tr -d '\r')
  check "the box shows message A" [ "$seen" = "Pyrel-Loader
Липсва файл, необходим за стартиране на програмата!
owner: Pyrel-Loader, visible, taskbar button" ]
  timeout 60 tail --pid=$empty_pid -f /dev/null
  check "nothing started after message A" [ -z "$(ls "$empty" | grep -v Pyrel-Loader.exe)" ]
else
  printf '#!/bin/sh\necho started >> started.log\n' > "$folder/Vestinel.exe"
  chmod 755 "$folder/Vestinel.exe"
  cp "$launcher" "$folder/Pyrel-Loader"
  "$folder/Pyrel-Loader" 2> "$work/stderr" &
  launcher_pid=$!
  window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Pyrel-Loader$' 2> /dev/null | head -n 1)
  check "the box is a window titled Pyrel-Loader" [ -n "$window" ]
  sleep 1
  check "nothing started while the box is open" [ ! -e "$folder/started.log" ]
  check "the launcher waits for the box" kill -0 $launcher_pid
  # A GTK dialog ignores keys sent to it (XSendEvent): the key is typed
  # into the focused box, as a user types it.
  xdotool windowfocus --sync "$window" key Return
  timeout 60 tail --pid=$launcher_pid -f /dev/null
  # Standard error carries the message only when the dialog failed.
  check "a box answered is not printed as well" [ ! -s "$work/stderr" ]

  # Whatever fonts are installed, a dialog tool may warn on its standard
  # error ("Missing charsets in String to FontSet conversion"): a stand-in
  # tool, found first, warns and then answers or fails.
  tools=$work/tools quiet=$work/Quiet
  mkdir -p "$tools" "$quiet"
  cp "$folder/Vestinel.exe" "$folder/Pyrel-Loader" "$quiet/"
  for answer in 0 1; do
    printf '#!/bin/sh
echo "Warning: Missing charsets in String to FontSet conversion" >&2
echo chatter
exit %s
' \
      "$answer" > "$tools/zenity"
    chmod 755 "$tools/zenity"
    PATH=$tools:$PATH "$quiet/Pyrel-Loader" > "$work/stdout-$answer" 2> "$work/stderr-$answer"
  done
  check "a dialog tool's warnings stay off the launcher's standard error" \
    [ ! -s "$work/stderr-0" ]
  check "a dialog that fails leaves the message alone on standard error" \
    [ "$(cat "$work/stderr-1")" = "Pyrel-Loader: Липсва конфигурационен файл!" ]
  check "a dialog tool's output stays off the launcher's standard output" \
    [ -z "$(cat "$work/stdout-0" "$work/stdout-1")" ]
fi
timeout 60 tail --pid=$launcher_pid -f /dev/null
for _ in $(seq 100); do [ -s "$folder/started.log" ] && break; sleep 0.1; done
check "closing the box starts the program" [ -s "$folder/started.log" ]
report
