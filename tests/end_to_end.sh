#!/usr/bin/env bash
# The built launcher started as a user starts it, in temporary program
# folders with a shared new-version folder beside them.
#
#   end_to_end.sh linux   LAUNCHER FIXTURE_DIR [CHECK]
#   end_to_end.sh windows LAUNCHER.exe FIXTURE_DIR [CHECK.exe]    (runs them under Wine)
#
# With CHECK (Pyrel-Check), the fleet report reads the status folder too.
set -u
platform=$1
launcher=$2
fixtures=$3
checker=${4:-}
. "$(dirname "$0")/launcher_env.sh"

message_shown() {
  # Without a display the message goes to standard error on Linux; Wine's
  # message box returns at once and prints nothing.
  [ "$platform" = windows ] || contains "$1/../stderr" "$2"
}

scenario_no_target() {
  local folder=$work/no-target/Office
  mkdir -p "$folder"
  echo text > "$folder/readme.txt"
  chmod 444 "$folder/readme.txt"
  run_launcher "$folder"
  check "no target: exit code 0" [ $? -eq 0 ]
  check "no target: message A" message_shown "$folder" "Липсва файл, необходим за стартиране на програмата!"
  check "no target: nothing started" absent "$folder/started.log"
  check "no target: nothing made writable" read_only "$folder/readme.txt"
}

scenario_missing_config() {
  local folder=$work/missing-config/Suite
  mkdir -p "$folder"
  make_program "$folder/Vestinel.exe"
  echo data > "$folder/data.txt"
  echo "[x]" > "$folder/other.ini"
  chmod a-w "$folder/Vestinel.exe" "$folder/data.txt" "$folder/other.ini"
  run_launcher "$folder"
  check "missing config: exit code 0" [ $? -eq 0 ]
  check "missing config: message B" message_shown "$folder" "Липсва конфигурационен файл!"
  check "missing config: target started cleanly" started_cleanly "$folder"
  check "missing config: files made writable" writable "$folder/data.txt"
  check "missing config: ini left read-only" read_only "$folder/other.ini"
}

scenario_update() {
  local folder=$work/update/Suite shared=$shared_root/update/Shared/New
  mkdir -p "$folder" "$shared/Sub"
  make_program "$folder/Vestinel.exe"
  printf '[NewVersions]\r\nDownloadNewVer=1\r\nNewVerPath=%s\r\n' "$(native_path "$shared")" \
    > "$folder/Vestinel.ini"
  cp "$fixtures/probe-5.0.1.0.exe" "$folder/app.dll"
  cp "$fixtures/probe-1.0.0.0.exe" "$folder/same.dll"
  echo "local only" > "$folder/local.txt"
  : > "$folder/data.bin"
  chmod a-w "$folder/app.dll" "$folder/data.bin"

  make_program "$shared/Vestinel.exe" "$fixtures/probe-1.0.0.0.exe"
  make_program "$shared/Vestinel-HIS.exe" "$fixtures/probe-10.2.0.315.exe"
  printf '[HIS]\nHIS_CODES=1\n' > "$shared/HIS.config"
  cp "$fixtures/probe-10.2.0.315.exe" "$shared/app.dll"
  cp "$fixtures/probe-1.0.0.0-b.exe" "$shared/same.dll"
  echo "notes" > "$shared/readme.txt"
  echo "shared data" > "$shared/data.bin"
  echo "zip" > "$shared/Y.Zip"
  echo "[NewVersions]" > "$shared/Vestinel.ini"
  : > "$shared/empty.dat"
  echo inner > "$shared/Sub/inner.txt"

  run_launcher "$folder"
  check "update: exit code 0" [ $? -eq 0 ]
  check "update: no message" [ ! -s "$work/update/stderr" ]
  check "update: HIS build in the target's place" same "$folder/Vestinel.exe" "$shared/Vestinel-HIS.exe"
  check "update: HIS build's own name gone" absent "$folder/Vestinel-HIS.exe"
  check "update: other file version copied" same "$folder/app.dll" "$shared/app.dll"
  check "update: same file version left" same "$folder/same.dll" "$fixtures/probe-1.0.0.0.exe"
  check "update: unversioned file copied" same "$folder/readme.txt" "$shared/readme.txt"
  check "update: HIS.config copied" same "$folder/HIS.config" "$shared/HIS.config"
  check "update: archive not copied" absent "$folder/Y.Zip"
  check "update: ini not copied" contains "$folder/Vestinel.ini" NewVerPath
  check "update: empty file not copied" absent "$folder/empty.dat"
  check "update: sub-folder not copied" absent "$folder/Sub"
  check "update: local file kept" contains "$folder/local.txt" "local only"
  check "update: empty read-only file not replaced" [ ! -s "$folder/data.bin" ]
  check "update: empty read-only file still read-only" read_only "$folder/data.bin"
  check "update: no temporary file left" no_copy_left "$folder"
  check "update: target started cleanly" started_cleanly "$folder"
}

# Starts the launcher that lies in |folder|, as the user's shortcut does.
start_in_place() {
  (cd / && timeout 120 "${runner[@]}" "$1/$launcher_name" 2>> "$1/../stderr")
}

# A newer launcher on the share takes the running one's place; the old one,
# moved aside where the system cannot replace a running file, is gone by
# the following start, which the new launcher serves.
scenario_launcher_rollout() {
  local folder=$work/rollout/Suite shared=$shared_root/rollout/Shared
  mkdir -p "$folder" "$shared"
  make_program "$folder/Vestinel.exe"
  printf '[NewVersions]\nDownloadNewVer=1\nNewVerPath=%s\n' "$(native_path "$shared")" \
    > "$folder/Vestinel.ini"
  make_newer_launcher "$shared/$launcher_name"
  run_launcher "$folder"
  check "rollout: exit code 0" [ $? -eq 0 ]
  check "rollout: the program started as before" started_cleanly "$folder"
  check "rollout: the new launcher in place" same "$folder/$launcher_name" "$shared/$launcher_name"
  check "rollout: no temporary file left" no_copy_left "$folder"
  start_in_place "$folder"
  check "rollout: the new launcher starts the program" started_cleanly "$folder" 2
  check "rollout: the old launcher gone by the following start" no_launcher_aside "$folder"
  check "rollout: the new launcher still in place" same "$folder/$launcher_name" "$shared/$launcher_name"
}

# Two launchers started at once from the old file: one new launcher ends in
# place, each start runs the program, and the next start leaves nothing over.
scenario_two_launchers_roll_out() {
  local folder=$work/two/Suite shared=$shared_root/two/Shared
  mkdir -p "$folder" "$shared"
  make_program "$folder/Vestinel.exe"
  printf '[NewVersions]\nDownloadNewVer=1\nNewVerPath=%s\n' "$(native_path "$shared")" \
    > "$folder/Vestinel.ini"
  make_newer_launcher "$shared/$launcher_name"
  head -c 20000000 /dev/urandom > "$shared/bulk.dat"
  cp "$launcher" "$folder/$launcher_name"
  start_in_place "$folder" &
  start_in_place "$folder" &
  wait
  check "two launchers: the new launcher in place" same "$folder/$launcher_name" "$shared/$launcher_name"
  check "two launchers: the program started twice" started_cleanly "$folder" 2
  check "two launchers: the other file copied" same "$folder/bulk.dat" "$shared/bulk.dat"
  start_in_place "$folder"
  check "two launchers: the next start runs the program" started_cleanly "$folder" 3
  check "two launchers: nothing left over" no_launcher_aside "$folder"
  check "two launchers: no temporary file left" no_copy_left "$folder"
  check "two launchers: the new launcher still in place" same "$folder/$launcher_name" "$shared/$launcher_name"
}

# Whether some process runs the file |1|.
running_from() {
  local pid
  for pid in $(pgrep -f "$1"); do
    [ "$(readlink "/proc/$pid/exe")" = "$1" ] && return 0
  done
  return 1
}

# A launcher whose file another launcher replaces before it has read its own
# path still knows its folder: the system then names the running file
# "<path> (deleted)". Each of its calls for that path waits, so the
# replacement comes first whatever the machine's load.
scenario_replaced_before_it_looked() {
  [ "$platform" = linux ] || return 0
  local folder=$work/replaced/Suite
  mkdir -p "$folder"
  make_program "$folder/Vestinel.exe"
  printf '[NewVersions]\nDownloadNewVer=0\n' > "$folder/Vestinel.ini"
  cp "$launcher" "$folder/$launcher_name"
  # The leak checker cannot run under a tracer.
  (cd / && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
    strace -f -qq -o /dev/null -e trace=readlink,readlinkat \
    -e inject=readlink,readlinkat:delay_enter=1000000 "$folder/$launcher_name" \
    2> "$work/replaced/stderr") &
  local started=$!
  until running_from "$folder/$launcher_name"; do sleep 0.05; done
  make_newer_launcher "$folder/next"
  mv "$folder/next" "$folder/$launcher_name"
  wait $started
  check "replaced while starting: exit code 0" [ $? -eq 0 ]
  check "replaced while starting: no message" [ ! -s "$work/replaced/stderr" ]
  check "replaced while starting: the program started" started_cleanly "$folder"
}

# A program folder |1| with its program, updating from the new-version
# folder |2|; both made.
make_updating_folder() {
  mkdir -p "$1" "$2"
  make_program "$1/Vestinel.exe"
  printf '[NewVersions]\nDownloadNewVer=1\nNewVerPath=%s\n' "$(native_path "$2")" > "$1/Vestinel.ini"
}

# A run killed in the middle of copying a big file leaves the old file or
# the new one, whole, and the next run clears up after it. A newer launcher
# on the share is under the same rule.
scenario_killed_copy() {
  local folder=$work/killed/Suite shared=$shared_root/killed/Shared
  make_updating_folder "$folder" "$shared"
  head -c 1000 /dev/urandom > "$work/killed/old.dat"
  head -c 300000000 /dev/zero > "$shared/big.dat"
  make_newer_launcher "$shared/$launcher_name"
  cp "$launcher" "$folder/$launcher_name"
  local whole=1 cut=0 launcher_whole=1
  # Killed as soon as the copy has begun, and at points further into it.
  for delay in 0 0 0.05 0.1 0.2 0.4; do
    cp "$work/killed/old.dat" "$folder/big.dat"
    "${runner[@]}" "$folder/$launcher_name" 2> /dev/null &
    for _ in $(seq 1000); do
      ls "$folder" | grep -qF 'Pyrel-Loader-copy' && break
      sleep 0.01
    done
    sleep "$delay"
    kill -9 $! 2> /dev/null
    wait $! 2> /dev/null
    sleep 0.2
    same "$folder/big.dat" "$work/killed/old.dat" || same "$folder/big.dat" "$shared/big.dat" || whole=0
    same "$folder/$launcher_name" "$launcher" || same "$folder/$launcher_name" "$shared/$launcher_name" ||
      launcher_whole=0
    ls "$folder" | grep -qF 'Pyrel-Loader-copy' && cut=$((cut + 1))
  done
  echo "killed copy: $cut of 6 runs were cut in the middle of the copy"
  check "killed copy: some runs were cut in the middle of the copy" [ $cut -gt 0 ]
  check "killed copy: the file is always whole" [ $whole -eq 1 ]
  check "killed copy: the launcher is always whole, old or new" [ $launcher_whole -eq 1 ]
  start_in_place "$folder"
  check "killed copy: next run completes the copy" same "$folder/big.dat" "$shared/big.dat"
  check "killed copy: the new launcher in place" same "$folder/$launcher_name" "$shared/$launcher_name"
  start_in_place "$folder"
  check "killed copy: leftovers removed" no_copy_left "$folder"
  check "killed copy: no launcher left aside" no_launcher_aside "$folder"
}

# Files of the new-version folder, apart from its status folder, with their content.
shared_files() {
  (cd "$1" && find . -path ./Pyrel-Status -prune -o -type f -print0 | sort -z | xargs -0 md5sum)
}

fleet_report() {  # fleet_report OUT STATUS-FOLDER [--json]
  local out=$1 folder=$2
  shift 2
  (cd / && timeout 120 "${runner[@]}" "$checker" --fleet "$@" "$(native_path "$folder")" \
    > "$out" 2> "$out.err")
}

# The status folder the administrator made in the new-version folder gets
# one file for this workstation's program folder, replaced at each start,
# and nothing else of the new-version folder changes. The start's entry is
# in the log; the fleet report reads the status back through the share.
scenario_status_folder() {
  local folder=$work/status/Suite shared=$shared_root/status/Shared
  local status_folder=$shared_root/status/Shared/Pyrel-Status
  mkdir -p "$folder/blocked.dat" "$status_folder"
  on_share && chmod 777 "$status_folder"
  make_program "$folder/Vestinel.exe"
  printf '[NewVersions]\nDownloadNewVer=1\nNewVerPath=%s\n' "$(native_path "$shared")" \
    > "$folder/Vestinel.ini"
  echo "shared data" > "$shared/data.bin"
  echo "blocked" > "$shared/blocked.dat"
  local before
  before=$(shared_files "$shared")
  run_launcher "$folder"
  run_launcher "$folder"
  check "status: the program started each time" started_cleanly "$folder" 2
  local files=("$status_folder"/*)
  check "status: one file in the status folder" [ ${#files[@]} -eq 1 -a -f "${files[0]}" ]
  check "status: named for the machine and the program" \
    eval '[[ "$(basename "${files[0]}")" == *_Vestinel_*.status ]]'
  check "status: no temporary file left" [ "$(ls -A "$status_folder" | wc -l)" -eq 1 ]
  check "status: what did not land" contains "${files[0]}" "problem folder-in-the-way blocked.dat"
  check "status: the program" contains "${files[0]}" "program Vestinel.exe"
  check "status: nothing else of the new-version folder changed" \
    [ "$(shared_files "$shared")" = "$before" ]
  check "status: the log holds the copy" contains "$cache_folder/Pyrel-Loader.log" \
    "copy name=blocked.dat reason=missing-locally outcome=folder-in-the-way"
  check "status: the log holds the start" contains "$cache_folder/Pyrel-Loader.log" \
    "end copied=0 problems=1 his=no-his-config result=started"
  [ -n "$checker" ] || return 0
  fleet_report "$work/status/fleet" "$status_folder"
  check "fleet: exit status 1 for the problem" [ $? -eq 1 ]
  check "fleet: the workstation's row" contains "$work/status/fleet" \
    "folder-in-the-way blocked.dat"
  fleet_report "$work/status/fleet.json" "$status_folder" --json
  check "fleet: JSON" python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); \
    assert d["with_problems"] == 1 and d["workstations"][0]["program"] == "Vestinel.exe"' \
    "$work/status/fleet.json"
  # Taken out of the way, the file lands; the status says so.
  rmdir "$folder/blocked.dat"
  run_launcher "$folder"
  fleet_report "$work/status/fleet" "$status_folder"
  check "fleet: exit status 0 once up to date" [ $? -eq 0 ]
  check "fleet: up to date" contains "$work/status/fleet" "up to date"
}

# The last start's count of copies, as its log ends.
last_copied() {
  grep -o 'end copied=[0-9]*' "$cache_folder/Pyrel-Loader.log" | tail -1 | grep -qx "end copied=$1"
}

# What a start copied, the next knows; a copy rewritten within the second it
# was made, its size and time kept, is copied again all the same.
scenario_copy_known() {
  local folder=$work/known/Suite shared=$shared_root/known/Shared
  make_updating_folder "$folder" "$shared"
  head -c 300000 /dev/urandom > "$shared/data.bin"
  cp "$fixtures/probe-10.2.0.315.exe" "$shared/app.dll"
  run_launcher "$folder"
  check "known: copied" same "$folder/data.bin" "$shared/data.bin"
  head -c 300000 /dev/zero > "$folder/data.bin"
  touch -r "$shared/data.bin" "$folder/data.bin"
  run_launcher "$folder"
  check "known: the rewritten copy copied again" same "$folder/data.bin" "$shared/data.bin"
  check "known: only it" last_copied 1
  run_launcher "$folder"
  check "known: nothing copied once known" last_copied 0
  check "known: the versioned file left" same "$folder/app.dll" "$shared/app.dll"
  check "known: the program started each time" started_cleanly "$folder" 3
}

# A log that cannot be written changes nothing: the cache folder is a file.
scenario_unwritable_log() {
  [ "$platform" = linux ] || return 0
  local folder=$work/nolog/Suite shared=$work/nolog/Shared
  mkdir -p "$folder" "$shared"
  make_program "$folder/Vestinel.exe"
  printf '[NewVersions]\nDownloadNewVer=1\nNewVerPath=%s\n' "$shared" > "$folder/Vestinel.ini"
  echo "shared data" > "$shared/data.bin"
  echo "not a folder" > "$work/nolog/cache"
  XDG_CACHE_HOME=$work/nolog/cache run_launcher "$folder"
  check "unwritable log: exit code 0" [ $? -eq 0 ]
  check "unwritable log: no message" [ ! -s "$work/nolog/stderr" ]
  check "unwritable log: the copy made" same "$folder/data.bin" "$shared/data.bin"
  check "unwritable log: the program started" started_cleanly "$folder"
}

# E2E_SCENARIOS, when set, runs only the scenarios it names, in its order; a
# scenario named more than once runs that many times. A rare fault is chased
# so, several such runs at once for load, each with a Wine prefix of its own.
if [ -n "${E2E_SCENARIOS:-}" ]; then
  for named_scenario in $E2E_SCENARIOS; do
    "$named_scenario"
    clear_work
  done
  report
  exit
fi

# On a share only the scenarios that read one.
on_share || scenario_no_target
on_share || scenario_missing_config
scenario_update
scenario_launcher_rollout
scenario_two_launchers_roll_out
on_share || scenario_replaced_before_it_looked
scenario_killed_copy
scenario_status_folder
scenario_copy_known
on_share || scenario_unwritable_log

report
