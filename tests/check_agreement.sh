#!/usr/bin/env bash
# Pyrel-Check against reality: for each folder of the table the check's
# report is held against what the folder should get, the check is shown to
# change nothing, and then the real launcher runs there and the folder it
# leaves is compared with the one the check predicted.
#
#   check_agreement.sh linux   Pyrel-Check     Pyrel-Loader     FIXTURE_DIR
#   check_agreement.sh windows Pyrel-Check.exe Pyrel-Loader.exe FIXTURE_DIR hold_file.exe
set -u
platform=$1
checker=$(realpath "$2")
launcher=$(realpath "$3")
fixtures=$(realpath "$4")
holder=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/launcher_env.sh"

config() {
  printf '[NewVersions]\r\nDownloadNewVer=%s\r\nNewVerPath=%s\r\n' "$2" "$3" > "$1"
}

# The top-level files of a folder as predicted_folder.py reads them.
listing() {
  local file mode
  for file in "$1"/*; do
    [ -f "$file" ] || continue
    mode=w
    stat -c %A "$file" | grep -q '^..w' || mode=r
    printf '%s\t%s\t%s\n' "${file##*/}" "$(md5sum < "$file" | cut -c1-32)" "$mode"
  done
}

# Everything under a folder, names, sizes, modes, times and contents.
fingerprint() {
  (cd "$1" && find . -printf '%p %s %m %T@\n' | sort && find . -type f -exec md5sum {} + | sort)
}

fingerprints() { fingerprint "$1" && fingerprint "$2"; }

# Each "python-expression~value" evaluated over the check's JSON report r,
# in one run: a line "yes|no<TAB>what was found" for each.
evaluate() {
  /usr/bin/python3 -c '
import json, sys
try:
    r = json.load(open(sys.argv[1], encoding="utf-8"))
except ValueError as error:
    r = None
for expectation in sys.argv[2:]:
    expression, expected = expectation.split("~", 1)
    try:
        found = str(eval(expression))
    except Exception as error:
        found = repr(error)
    print(("yes" if found == expected else "no") + "\t" + found)
' "$@"
}

run_check() {
  local out=$1
  shift
  run_program / "$out" "$out.err" "$checker" "$@"
}

# Runs the case in $work/$1: Suite/ (or the folder $2 names) is the program
# folder, $shared_root/$1/Shared/ the new-version folder. Then checks each expectation
# "python-expression~value" and the agreement with a real start.
agree() {
  local name=$1 program=$2 expected_status=$3
  shift 3
  local root=$work/$name folder=$work/$name/$program shared=$shared_root/$name/Shared
  mkdir -p "$root" "$shared"
  fingerprints "$root" "$shared" > "$root.before"
  run_check "$root.json" --json "$(native_path "$folder")"
  local status=$?
  run_check "$root.txt" "$(native_path "$folder")"
  fingerprints "$root" "$shared" > "$root.after-check"
  check "$name: exit status $expected_status" [ "$status" -eq "$expected_status" ]
  # What the check said on its way out, for a status or a report nobody expected.
  if [ "$status" -ne "$expected_status" ] || [ ! -s "$root.json" ]; then
    echo "  status $status, a report of $(wc -c < "$root.json") bytes; standard error:"
    head -c 2000 "$root.json.err"
  fi
  check "$name: text report has the same exit status" grep -q "^Exit status: *$status" "$root.txt"
  check "$name: the check changes nothing" cmp -s "$root.before" "$root.after-check"
  local started_expected="r['start'] is not None and r['start']['file_exists']~True" expectation
  local verdicts verdict found i=0
  mapfile -t verdicts < <(evaluate "$root.json" "$@" "$started_expected")
  for expectation in "$@"; do
    verdict=${verdicts[$i]%%$'\t'*} found=${verdicts[$i]#*$'\t'}
    check "$name: ${expectation%%~*} is ${expectation#*~} (found $found)" [ "$verdict" = yes ]
    i=$((i + 1))
  done

  # A launcher the case put in the folder is part of it; else one is brought
  # in for the start and taken away after it.
  local own_launcher=1
  [ -e "$folder/$launcher_name" ] || own_launcher=0
  listing "$folder" > "$root.folder-before"
  listing "$shared" > "$root.shared"
  [ $own_launcher = 1 ] || cp "$launcher" "$folder/$launcher_name"
  run_program / "$root.start" "$root.start.err" "$folder/$launcher_name"
  local start_status=$?
  local started=0
  if [ "${verdicts[$i]%%$'\t'*}" = yes ]; then
    for _ in $(seq 100); do [ -s "$folder/started.log" ] && break; sleep 0.1; done
  else
    sleep 1
  fi
  [ -s "$folder/started.log" ] && started=1
  [ $own_launcher = 1 ] || rm -f "$folder/$launcher_name"
  rm -f "$folder/started.log"
  listing "$folder" > "$root.folder-after"
  check "$name: the start did what the check predicted" /usr/bin/python3 "$here/predicted_folder.py" \
    "$root.json" "$root.folder-before" "$root.shared" "$root.folder-after" "$started" && return
  echo "  the start's status $start_status, its output and the log's last line:"
  head -c 2000 "$root.start" "$root.start.err"
  tail -n 1 "$cache_folder/Pyrel-Loader.log" 2> /dev/null
}

# Every decision row, every skip reason, the HIS build brought in by the copy
# and swapped by HIS.config brought in by the copy, a read-only destination,
# a read-only target made writable and a killed run's leftover.
case_update() {
  local suite=$work/update/Suite shared=$shared_root/update/Shared
  mkdir -p "$suite" "$shared/Sub"
  make_program "$suite/Vestinel.exe"
  config "$suite/Vestinel.ini" 1 "$(native_path "$shared")"
  cp "$fixtures/probe-1.0.0.0.exe" "$suite/equal.dll"
  cp "$fixtures/probe-5.0.1.0.exe" "$suite/differ.dll"
  cp "$fixtures/probe-5.0.1.0.exe" "$suite/no-source-version.dll"
  echo local > "$suite/no-local-version.dll"
  : > "$suite/data.bin"
  echo half > "$suite/~Pyrel-Loader-copy-77.ini"
  chmod a-w "$suite/Vestinel.exe" "$suite/data.bin"
  make_program "$shared/Vestinel.exe" "$fixtures/probe-1.0.0.0.exe"
  make_program "$shared/Vestinel-HIS.exe" "$fixtures/probe-10.2.0.315.exe"
  printf '[HIS]\r\nHIS_CODES=1\r\n' > "$shared/HIS.config"
  cp "$fixtures/probe-1.0.0.0-b.exe" "$shared/equal.dll"
  cp "$fixtures/probe-10.2.0.315.exe" "$shared/differ.dll"
  cp "$fixtures/probe-unversioned.exe" "$shared/no-source-version.dll"
  cp "$fixtures/probe-1.0.0.0.exe" "$shared/no-local-version.dll"
  echo shared > "$shared/data.bin"
  echo notes > "$shared/missing.txt"
  echo zip > "$shared/Backup.ZIP"
  echo "[x]" > "$shared/Vestinel.ini"
  : > "$shared/empty.dat"
  echo inner > "$shared/Sub/inner.txt"
  local reason="next(e['reason'] for e in r['copy']['entries'] if e['name'] == '%s')"
  # shellcheck disable=SC2059
  agree update Suite 0 \
    "r['target']['chosen_by']~present" "r['target']['row']~4" \
    "r['read_only_cleared']~['Vestinel.exe']" \
    "r['leftovers_removed']~['~Pyrel-Loader-copy-77.ini']" \
    "$(printf "$reason" missing.txt)~missing-locally" \
    "$(printf "$reason" HIS.config)~missing-locally" \
    "$(printf "$reason" no-source-version.dll)~no-source-version" \
    "$(printf "$reason" no-local-version.dll)~no-local-version" \
    "$(printf "$reason" differ.dll)~versions-differ" \
    "$(printf "$reason" equal.dll)~versions-equal" \
    "$(printf "$reason" data.bin)~local-read-only" \
    "$(printf "$reason" Sub)~folder" \
    "$(printf "$reason" empty.dat)~empty" \
    "$(printf "$reason" Backup.ZIP)~excluded-extension" \
    "$(printf "$reason" Vestinel.ini)~excluded-extension" \
    "r['his']['reason']~swapped"
}

case_his_off() {
  local suite=$work/his-off/Suite
  mkdir -p "$suite"
  make_program "$suite/Vestinel.exe"
  make_program "$suite/Vestinel-HIS.exe" "$fixtures/probe-10.2.0.315.exe"
  config "$suite/Vestinel.ini" 1 "$(native_path "$shared_root/his-off/Shared")"
  printf '[HIS]\nHIS_CODES=2\n' > "$suite/HIS.config"
  agree his-off Suite 0 "r['his']['HIS_CODES']~2" "r['his']['reason']~switch-off" \
    "r['copy']['bytes_to_copy']~0"
}

case_his_blocked() {
  local suite=$work/his-blocked/Suite
  mkdir -p "$suite"
  make_program "$suite/Vestinel.exe"
  config "$suite/Vestinel.ini" 1 "$(native_path "$shared_root/his-blocked/Shared")"
  printf '[HIS]\nHIS_CODES=1\n' > "$suite/HIS.config"
  agree his-blocked Suite 0 "r['his']['reason']~his-build-missing"
}

# Chosen by the keyword QEN in the path, and brought in by the copy.
case_keyword() {
  local suite=$work/keyword/TavroQEN shared=$shared_root/keyword/Shared
  mkdir -p "$suite" "$shared"
  config "$suite/Tavro-Qen.ini" 1 "$(native_path "$shared")"
  make_program "$shared/Tavro-Qen.exe"
  agree keyword TavroQEN 0 "r['target']['chosen_by']~folder-keyword" \
    "r['target']['keyword']~QEN" "r['target']['file_present']~False" \
    "r['start']['file_exists']~True"
}

case_keyword_missing() {
  local suite=$work/keyword-missing/Morva
  mkdir -p "$suite"
  config "$suite/Morvaline.ini" 0 ""
  agree keyword-missing Morva 1 "r['target']['name']~Morvaline.exe" \
    "r['configuration']['updating']~False" "r['start']['file_exists']~False"
}

case_message_a() {
  local suite=$work/message-a/Office
  mkdir -p "$suite"
  echo text > "$suite/readme.txt"
  chmod a-w "$suite/readme.txt"
  agree message-a Office 1 "r['target']~None" "r['start']~None" "len(r['messages'])~1" \
    "r['read_only_cleared']~[]"
}

case_message_b() {
  local suite=$work/message-b/Suite
  mkdir -p "$suite"
  make_program "$suite/Vestinel.exe"
  echo data > "$suite/data.txt"
  chmod a-w "$suite/data.txt"
  agree message-b Suite 1 "r['configuration']['exists']~False" "len(r['messages'])~1" \
    "r['read_only_cleared']~['data.txt']" "r['start']['file_exists']~True"
}

case_missing_share() {
  local suite=$work/missing-share/Suite
  mkdir -p "$suite"
  make_program "$suite/Vestinel.exe"
  config "$suite/Vestinel.ini" 1 "$(native_path "$work/missing-share/Nowhere")"
  agree missing-share Suite 1 "r['configuration']['updating']~True" \
    "r['configuration']['new_version_folder_exists']~False" "r['his']['reason']~no-his-config"
}

case_updating_off() {
  local suite=$work/updating-off/Suite
  mkdir -p "$suite" "$shared_root/updating-off/Shared"
  make_program "$suite/Vestinel.exe"
  config "$suite/Vestinel.ini" 0 "$(native_path "$shared_root/updating-off/Shared")"
  echo new > "$shared_root/updating-off/Shared/new.txt"
  agree updating-off Suite 0 "r['configuration']['DownloadNewVer']~0" \
    "r['configuration']['updating']~False" "r['his']~None"
}

# The record of versions an earlier start left: warm (every file as it
# was), stale (a local file replaced since) and corrupt. The files are made,
# left older than the record's racy window, and started on once; then the
# check must tell where each version comes from and still agree.
cases_record() {
  local name suite shared
  for name in record-warm record-stale record-corrupt; do
    suite=$work/$name/Suite shared=$work/$name/Shared
    mkdir -p "$suite" "$shared"
    make_program "$suite/Vestinel.exe"
    config "$suite/Vestinel.ini" 1 "$(native_path "$shared")"
    cp "$fixtures/probe-1.0.0.0.exe" "$suite/equal.dll"
    cp "$fixtures/probe-1.0.0.0-b.exe" "$shared/equal.dll"
    cp "$fixtures/probe-5.0.1.0.exe" "$suite/other.dll"
    cp "$fixtures/probe-5.0.1.0.exe" "$shared/other.dll"
    # Unversioned pairs a start finds identical by comparing them whole.
    for file in doc.txt notes.txt; do
      echo "the same $file" > "$shared/$file"
      cp -p "$shared/$file" "$suite/$file"
    done
  done
  sleep 6
  for name in record-warm record-stale record-corrupt; do
    run_launcher "$work/$name/Suite" && wait_for_start "$work/$name/Suite"
    rm -f "$work/$name/Suite/started.log" "$work/$name/Suite/$launcher_name"
    check "$name: the first start left a record" [ -n "$(record_of "$work/$name/Suite")" ]
  done
  cp "$fixtures/probe-10.2.0.315.exe" "$work/record-stale/Suite/equal.dll"
  # Rewritten in place at the same size, its times put back: only the change
  # time tells, which the Windows build takes from the folder listing too.
  local notes=$work/record-stale/Suite/notes.txt
  cp -p "$notes" "$work/notes.ref"
  echo "THE SAME notes.txt" > "$notes"
  touch -r "$work/notes.ref" "$notes"
  head -c 300 /dev/urandom > "$(record_of "$work/record-corrupt/Suite")"

  local entry="next(e['%s'] for e in r['copy']['entries'] if e['name'] == '%s')"
  local warm_record
  warm_record=$(md5sum < "$(record_of "$work/record-warm/Suite")")
  # shellcheck disable=SC2059
  agree record-warm Suite 0 \
    "$(printf "$entry" reason equal.dll)~versions-equal" \
    "$(printf "$entry" source_version_from equal.dll)~record" \
    "$(printf "$entry" local_version_from equal.dll)~record" \
    "$(printf "$entry" local_version_from other.dll)~record" \
    "$(printf "$entry" identical doc.txt)~record" \
    "$(printf "$entry" identical notes.txt)~record"
  check "record-warm: the text report tells" \
    grep -qF "equal.dll  (versions equal: 1.0.0.0) [version there: record, here: record]" \
    "$work/record-warm.txt"
  check "record-warm: the text report tells where identical came from" \
    grep -qF "doc.txt  (no version in the new-version folder; already identical, as an earlier start" \
    "$work/record-warm.txt"
  check "record-warm: neither the check nor a start that found nothing new wrote the record" \
    [ "$(md5sum < "$(record_of "$work/record-warm/Suite")")" = "$warm_record" ]
  # shellcheck disable=SC2059
  agree record-stale Suite 0 \
    "$(printf "$entry" reason equal.dll)~versions-differ" \
    "$(printf "$entry" local_version equal.dll)~10.2.0.315" \
    "$(printf "$entry" source_version_from equal.dll)~record" \
    "$(printf "$entry" local_version_from equal.dll)~read" \
    "$(printf "$entry" local_version_from other.dll)~record" \
    "$(printf "$entry" identical doc.txt)~record" \
    "$(printf "$entry" identical notes.txt)~differs"
  check "record-stale: the rewritten notes.txt was copied back" \
    cmp -s "$work/record-stale/Suite/notes.txt" "$work/record-stale/Shared/notes.txt"
  # shellcheck disable=SC2059
  agree record-corrupt Suite 0 \
    "$(printf "$entry" reason equal.dll)~versions-equal" \
    "$(printf "$entry" source_version_from equal.dll)~read" \
    "$(printf "$entry" local_version_from other.dll)~read" \
    "$(printf "$entry" identical doc.txt)~compared"
}

# A folder given relative to the current one reads as the launcher lying there
# would read its own: absolute, so that the keyword pass sees the whole path.
relative_folder() {
  local separator=/
  [ "$platform" = windows ] && separator='\'
  run_program "$work/keyword" "$work/relative.json" "$work/relative.err" "$checker" --json TavroQEN
  local verdict
  verdict=$(evaluate "$work/relative.json" \
    "r['program_folder']~$(native_path "$work/keyword/TavroQEN")$separator")
  check "relative folder made absolute (found ${verdict#*$'\t'})" [ "${verdict%%$'\t'*}" = yes ]
}

usage_errors() {
  echo text > "$work/a-file"
  local args
  for args in "--bogus" "$work/no-such-folder" "$work/a-file" "$work $work"; do
    # shellcheck disable=SC2086
    run_check "$work/usage" $args
    local status=$?
    check "usage error '$args': status 2" [ "$status" -eq 2 ]
    check "usage error '$args': one line on standard error" [ "$(wc -l < "$work/usage.err")" -eq 1 ]
    check "usage error '$args': no report" [ ! -s "$work/usage" ]
  done
}

# An administrator's copy still under way: the first 20,000 bytes of a
# 40,960-byte library whose whole local copy has another version. The check
# says it is not copied now, the start leaves the local file, and the
# program still starts: nothing is wrong with this start.
case_being_written() {
  local suite=$work/being-written/Suite shared=$shared_root/being-written/Shared
  mkdir -p "$suite" "$shared"
  make_program "$suite/Vestinel.exe"
  config "$suite/Vestinel.ini" 1 "$(native_path "$shared")"
  cp "$fixtures/probe-5.0.1.0.exe" "$suite/Reports.dll"
  head -c 20000 "$fixtures/probe-10.2.0.315.exe" > "$shared/Reports.dll"
  echo notes > "$shared/notes.txt"
  local entry="next(e['%s'] for e in r['copy']['entries'] if e['name'] == 'Reports.dll')"
  # shellcheck disable=SC2059
  agree being-written Suite 0 \
    "$(printf "$entry" reason)~no-source-version" \
    "$(printf "$entry" landing)~being-written" \
    "'being written on the share: not copied now' in $(printf "$entry" explanation)~True" \
    "r['copy']['bytes_to_copy']~6"
  check "being-written: the text report says so" \
    grep -q "Reports.dll .*being written on the share: not copied now" "$work/being-written.txt"
}

# A newer launcher on the share replaces the one that lies in the folder.
case_launcher() {
  local suite=$work/launcher/Suite shared=$shared_root/launcher/Shared
  mkdir -p "$suite" "$shared"
  make_program "$suite/Vestinel.exe"
  config "$suite/Vestinel.ini" 1 "$(native_path "$shared")"
  cp "$launcher" "$suite/$launcher_name"
  make_newer_launcher "$shared/$launcher_name"
  local version=5.0.1.0 share_version=10.2.0.315 reason=versions-differ
  [ "$platform" = windows ] || version='' share_version='' reason=no-source-version
  local entry="next(e for e in r['copy']['entries'] if e['name'] == '$launcher_name')"
  agree launcher Suite 0 \
    "r['launcher']['version']~$version" "r['launcher']['share_version']~$share_version" \
    "r['launcher']['replaced']~True" "$entry['reason']~$reason" \
    "$entry['landing']~replaces-launcher"
}

# A folder stands in a file's name: the copy is reported and not made.
case_folder_in_the_way() {
  local suite=$work/folder-in-the-way/Suite shared=$shared_root/folder-in-the-way/Shared
  mkdir -p "$suite/x.dat" "$shared"
  make_program "$suite/Vestinel.exe"
  config "$suite/Vestinel.ini" 1 "$(native_path "$shared")"
  echo data > "$shared/x.dat"
  echo notes > "$shared/readme.txt"
  local entry="next(e for e in r['copy']['entries'] if e['name'] == '%s')"
  # shellcheck disable=SC2059
  agree folder-in-the-way Suite 1 \
    "$(printf "$entry" x.dat)['reason']~missing-locally" \
    "$(printf "$entry" x.dat)['landing']~folder-in-the-way" \
    "$(printf "$entry" readme.txt)['landing']~lands" \
    "r['problems']~['copy: cannot land, a folder has this name: x.dat']" \
    "r['copy']['bytes_to_copy']~6"
}

# Windows: a file another program holds without delete sharing.
case_in_use() {
  local suite=$work/in-use/Suite shared=$shared_root/in-use/Shared
  mkdir -p "$suite" "$shared"
  make_program "$suite/Vestinel.exe"
  config "$suite/Vestinel.ini" 1 "$(native_path "$shared")"
  echo old > "$suite/data.dat"
  echo new > "$shared/data.dat"
  "${runner[@]}" "$holder" "$(native_path "$suite/data.dat")" 60 > "$work/held" &
  local holder_pid=$!
  for _ in $(seq 300); do
    grep -q held "$work/held" 2> /dev/null && break
    sleep 0.1
  done
  agree in-use Suite 1 "next(e for e in r['copy']['entries'] if e['name'] == 'data.dat')['landing']~in-use" \
    "r['problems']~['copy: in use, not replaceable now: data.dat']"
  kill "$holder_pid" 2> /dev/null
  wait "$holder_pid" 2> /dev/null
}

# On a share only the cases that read one.
case_update
case_launcher
case_folder_in_the_way
[ "$platform" = windows ] && ! on_share && case_in_use
case_his_off
on_share || case_his_blocked
case_keyword
case_being_written
if ! on_share; then
  case_keyword_missing
  case_message_a
  case_message_b
  case_missing_share
  case_updating_off
  cases_record
  relative_folder
  usage_errors
fi

report
