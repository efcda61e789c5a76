#!/usr/bin/env bash
# The built launcher's events, read where the system's log receives them:
# under Wine, the lines its event log stub prints on standard error; on
# Linux, the datagrams a socket of the test's own receives as /dev/log, in a
# mount namespace of the test's own (run as root).
#
#   system_log.sh linux   LAUNCHER FIXTURE_DIR CHECK
#   system_log.sh windows LAUNCHER.exe FIXTURE_DIR CHECK.exe
set -u
if [ "$1" = linux ] && [ -z "${PYREL_OWN_DEV_LOG:-}" ]; then
  PYREL_OWN_DEV_LOG=1 exec unshare --mount --propagation private bash "$0" "$@"
fi
platform=$1
launcher=$2
fixtures=$3
checker=$4
. "$(dirname "$0")/launcher_env.sh"

received=$work/received
if [ "$platform" = linux ]; then
  . "$tests_dir/own_dev_log.sh"
  if ! check "a socket of its own stands for /dev/log" own_dev_log "$received"; then
    report
    exit 1
  fi
  trap 'kill $dev_log_receiver; chmod -R u+w "$work"; rm -rf "$work"' EXIT
fi

if [ "$platform" = windows ]; then
  # The stub prints each event's type and ID (advapi's fixme) and its
  # strings (eventlog's channel): the runner would silence both.
  export WINEDEBUG=-all,+eventlog,fixme+advapi WINEDLLOVERRIDES="mscoree,mshtml="
  runner=(env -u DISPLAY -u WAYLAND_DISPLAY wine)
fi

# The events of the start whose standard error is |1|, one line each:
# "SEVERITY ID STRING; STRING; ...".
events_of() {
  if [ "$platform" = windows ]; then
    /usr/bin/python3 -c '
import re, sys
events = []
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    head = re.search(r"ReportEventW \([0-9A-F]+,0x([0-9a-f]{4}),0x[0-9a-f]{4},0x([0-9a-f]{8}),", line)
    if head:
        kind = {2: "warning", 1: "error", 4: "information"}.get(int(head[1], 16), head[1])
        events.append([kind, str(int(head[2], 16))])
    string = re.search(r":eventlog:ReportEventW L\"(.*)\"$", line)
    if string and events:
        events[-1].append(string[1])
for event in events:
    print(event[0], event[1], "; ".join(event[2:]))
' "$1"
  else
    local seen
    seen=$(cat "$work/seen" 2> /dev/null || echo 0)
    # A datagram is queued before the launcher ends; the receiver may take
    # a moment to write it.
    sleep 0.3
    tail -n +$((seen + 1)) "$received" | sed -E \
      -e 's/^<11>[A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} Pyrel-Loader\[[0-9]+\]: event=([0-9]+) /error \1 /' \
      -e 's/^<12>[A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} Pyrel-Loader\[[0-9]+\]: event=([0-9]+) /warning \1 /' \
      -e 's/^<14>[A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} Pyrel-Loader\[[0-9]+\]: event=([0-9]+) /information \1 /'
    wc -l < "$received" > "$work/seen"
  fi
}

# Wine prints a backslash doubled.
as_printed() {
  if [ "$platform" = windows ]; then echo "${1//\\/\\\\}"; else echo "$1"; fi
}

# |1| holds one event, of severity |2| and ID |3|, holding each of the rest.
one_event() {
  local events=$1 severity=$2 id=$3
  shift 3
  [ "$(wc -l <<< "$events")" -eq 1 ] && [[ $events == "$severity $id "* ]] || return 1
  for part in "$@"; do
    grep -qF -- "$(as_printed "$part")" <<< "$events" || { echo "  no $part in: $events"; return 1; }
  done
}

none_raw() { [ -n "$1" ] && ! grep -q '^RAW ' <<< "$1"; }

scenario_nothing_to_do() {
  local folder=$work/nothing/Suite
  mkdir -p "$folder"
  make_program "$folder/Vestinel.exe"
  printf '[NewVersions]\r\nDownloadNewVer=0\r\n' > "$folder/Vestinel.ini"
  run_launcher "$folder"
  check "nothing to do: target started" started_cleanly "$folder"
  local events
  events=$(events_of "$folder/../stderr")
  check "nothing to do: no event" [ -z "$events" ]
  [ -z "$events" ] || echo "  $events"
}

scenario_could_not_land() {
  local folder=$work/folder-in-the-way/Suite shared=$work/folder-in-the-way/New
  mkdir -p "$folder/x.dll" "$shared"
  make_program "$folder/Vestinel.exe"
  echo new > "$shared/x.dll"
  printf '[NewVersions]\r\nDownloadNewVer=1\r\nNewVerPath=%s\r\n' "$(native_path "$shared")" \
    > "$folder/Vestinel.ini"
  # The check runs the same sequence and tells, but writes no event.
  run_program / "$work/check.out" "$work/check.err" "$checker" "$(local_path "$folder")"
  check "could not land: Pyrel-Check said so" contains "$work/check.out" "x.dll"
  check "could not land: Pyrel-Check wrote no event" [ -z "$(events_of "$work/check.err")" ]
  run_launcher "$folder"
  check "could not land: target started" started_cleanly "$folder"
  check "could not land: one warning, 2001, with the facts" one_event \
    "$(events_of "$folder/../stderr")" warning 2001 "folder=$(local_path "$folder")" \
    "program=Vestinel.exe" "from=$(local_path "$shared")" "copied=0 problems=1" \
    "name=x.dll outcome=folder-in-the-way"
}

scenario_release_arrives() {
  local folder=$work/release/Suite shared=$work/release/New
  mkdir -p "$folder" "$shared"
  make_program "$folder/Vestinel.exe"
  echo new > "$shared/New.dll"
  printf '[NewVersions]\r\nDownloadNewVer=1\r\nNewVerPath=%s\r\n' "$(native_path "$shared")" \
    > "$folder/Vestinel.ini"
  run_launcher "$folder"
  check "release arrives: target started" started_cleanly "$folder"
  check "release arrives: one information event, 1000, naming the file" one_event \
    "$(events_of "$folder/../stderr")" information 1000 "copied=1 problems=0" \
    "name=New.dll outcome=copied"
}

# A name with an escape sequence and a line end, and a name as long as the
# file system takes, neither of which can land.
scenario_hostile_names() {
  local folder=$work/hostile/Suite shared=$work/hostile/New
  local evil=$'evil\e[2J\nname.dll' long
  long=$(printf 'l%.0s' $(seq 250)).dll
  mkdir -p "$folder/$evil" "$folder/$long" "$shared"
  make_program "$folder/Vestinel.exe"
  echo new > "$shared/$evil"
  echo new > "$shared/$long"
  printf '[NewVersions]\r\nDownloadNewVer=1\r\nNewVerPath=%s\r\n' "$shared" > "$folder/Vestinel.ini"
  run_launcher "$folder"
  local events
  events=$(events_of "$folder/../stderr")
  check "hostile names: no raw control character reaches syslog" none_raw "$events"
  check "hostile names: escaped as the start log escapes them" one_event "$events" warning 2001 \
    'name=evil\x1B[2J\x0Aname.dll outcome=folder-in-the-way' "name=$long outcome=folder-in-the-way"
}

scenario_nothing_to_do
scenario_could_not_land
scenario_release_arrives
# Windows names hold no control character.
[ "$platform" = linux ] && scenario_hostile_names
report
