#!/usr/bin/env bash
# The built launcher against faults of the disk, the files, the configuration
# and the names it meets at real sites. After every case each file of the
# program folder holds its old content or its new one, whole; no copy in
# progress is left; nothing outside the program folder changed; the launcher
# exited with 0 and started its program.
#
#   fault_table.sh linux   LAUNCHER FIXTURE_DIR
#   fault_table.sh windows LAUNCHER.exe FIXTURE_DIR HOLD_FILE.exe   (under Wine)
# Runs as root: some cases mount a small tmpfs.
set -u
platform=$1
launcher=$2
fixtures=$3
holder=${4:-}
. "$(dirname "$0")/launcher_env.sh"
mounts=()
unc_links=()
cleanup() {
  for mount_point in "${mounts[@]}"; do umount -l "$mount_point"; done
  rm -f "${unc_links[@]}"
  chmod -R u+w "$work"
  rm -rf "$work"
}
trap cleanup EXIT

# A small tmpfs at |1|; false when the system refuses it.
mount_tmpfs() {
  mkdir -p "$1"
  mount -t tmpfs -o "size=$2" tmpfs "$1" 2> /dev/null || return 1
  mounts=("$1" "${mounts[@]}")
}

# The cases in memory where the system allows it: every replacement is
# flushed to the disk, which on a busy machine takes most of the time.
mount_tmpfs "$work" 512m || true

# A case: under its root, the program folder (Suite unless given), the
# new-version folder Shared and a folder Outside the launcher has no business
# with. The program and the launcher are in place.
new_case() {
  name=$1
  root=$work/$name
  suite=$root/${2:-Suite}
  shared=$shared_root/$name/${3:-Shared}
  mkdir -p "$suite" "$shared" "$root/Outside"
  fill_suite
}

fill_suite() {
  make_program "$suite/Vestinel.exe"
  cp "$launcher" "$suite/$launcher_name"
}

# Updating on, NewVerPath as given (native form), CRLF lines.
write_config() {
  printf '[NewVersions]\r\nDownloadNewVer=1\r\nNewVerPath=%s\r\n' "$1" > "$suite/Vestinel.ini"
}

# Names, kinds, modes, link targets and contents of everything under the
# case's root but the program folder and the launcher's standard error.
state_outside() {
  local inside=./${suite#"$root"/}
  (cd "$root" && find . -mindepth 1 \( -path "$inside" -o -name stderr -o -name stdout \) -prune -o \
    -printf '%P %y %m %l\n' | sort &&
    find . \( -path "$inside" -o -name stderr -o -name stdout \) -prune -o -type f -print0 | sort -z |
    xargs -0r sha256sum)
}

# Takes the picture the checks compare with; call it just before the start.
remember() {
  before=$(state_outside)
  old=$work/old-$name
  mkdir -p "$old"
  cp -a "$suite/." "$old/"
}

start_launcher() {
  run_program / "$root/stdout" "$root/stderr" "$suite/$launcher_name"
}

launch() {
  remember
  start_launcher
  code=$?
}

# Every entry of the program folder is its old self or the file of the same
# name in one of the folders given, whole.
whole_files() {
  local file base bad=0 new found
  for file in "$suite"/* "$suite"/.[!.]*; do
    [ -e "$file" ] || [ -L "$file" ] || continue
    base=${file##*/}
    [ "$base" = started.log ] && continue
    if [ -L "$file" ]; then
      [ "$(readlink "$file")" = "$(readlink "$old/$base" 2> /dev/null)" ] && continue
    elif [ -f "$file" ]; then
      found=0
      for new in "$old" "$@"; do
        if same "$file" "$new/$base"; then found=1; fi
      done
      [ $found -eq 1 ] && continue
    else
      continue
    fi
    echo "  $name: $base is neither its old content nor its new one"
    bad=1
  done
  return $bad
}

# After a start: [the folder whose files count as new ($shared)] [starts
# (1)]. A case whose new-version folder changed meanwhile names the other
# states it had in also_new.
also_new=()
check_case() {
  local new=${1:-$shared} starts=${2:-1}
  check "$name: exit code 0 (was $code)" [ "$code" -eq 0 ]
  check "$name: every file old or new, whole" whole_files "$new" "${also_new[@]}"
  check "$name: no temporary file left" no_copy_left "$suite"
  check "$name: nothing outside the program folder changed" [ "$(state_outside)" = "$before" ]
  if [ "$starts" -eq 0 ]; then
    sleep 1
    check "$name: program not started" absent "$suite/started.log"
  else
    check "$name: program started" started_cleanly "$suite" "$starts"
  fi
}

copied() { same "$suite/$1" "$shared/$1"; }
outcome() { echo "  $name: $*"; }
# What the last start's log says of the file |1|, for a failure's report.
logged() {
  echo "  $name: the last start's log of $1:"
  grep -F -- "$1" "$cache_folder/Pyrel-Loader.log" 2> /dev/null | tail -4 | sed 's/^/    /'
}

case_disk_full() {
  name=disk-full
  root=$work/$name
  suite=$root/Suite
  shared=$root/Shared
  mkdir -p "$shared" "$root/Outside"
  local room=$(($(stat -c %s "$launcher") / 1024 + 2048))k
  if ! mount_tmpfs "$suite" "$room"; then
    echo "SKIP: $name: no tmpfs could be mounted (the case needs root)"
    return
  fi
  fill_suite
  head -c 100000 /dev/urandom > "$suite/big.dat"
  head -c 6000000 /dev/urandom > "$shared/big.dat"
  echo notes > "$shared/readme.txt"
  write_config "$(native_path "$shared")"
  launch
  check_case
  check "$name: the file too big for the disk kept its old content" same "$suite/big.dat" "$old/big.dat"
  check "$name: a file with room was copied" copied readme.txt
  copied readme.txt || logged name=readme.txt
}

# Linux: a source the launcher's user may not read (root reads all, so the
# launcher runs as nobody). Windows: a source another program holds open
# without sharing.
case_unreadable_source() {
  new_case unreadable-source
  echo secret > "$shared/secret.dll"
  echo notes > "$shared/readme.txt"
  write_config "$(native_path "$shared")"
  if [ "$platform" = windows ]; then
    remember
    hold "$shared/secret.dll"
    start_launcher
    code=$?
    release
  else
    chmod 000 "$shared/secret.dll"
    chmod o+x "$work"
    chown -R nobody "$suite"
    remember
    (cd / && setpriv --reuid=nobody --regid=nogroup --clear-groups \
      "$suite/$launcher_name" 2> "$root/stderr")
    code=$?
  fi
  check_case
  check "$name: the unreadable file is not copied" absent "$suite/secret.dll"
  check "$name: the readable one is" copied readme.txt
}

# Windows: |1| held open without sharing until release.
hold() {
  "${runner[@]}" "$holder" "$(native_path "$1")" 60 > "$work/held" &
  holder_pid=$!
  for _ in $(seq 300); do
    grep -q held "$work/held" 2> /dev/null && return
    sleep 0.1
  done
}

release() {
  kill "$holder_pid" 2> /dev/null
  wait "$holder_pid" 2> /dev/null
}

# Files taken away from the new-version folder while the walk is under way:
# as soon as the first copy shows in the program folder, the rest go.
# True when the removal cut the walk: on a busy machine it may come too late.
vanishing_source_attempt() {
  new_case "vanishing-source-$1"
  perl -e 'srand(3); my $blob = join "", map { chr(int(rand(256))) } 1 .. 100000;
    for (1 .. 1000) { open(my $f, ">", "$ARGV[0]/f$_.dat"); print $f "$_\n$blob" }' "$shared"
  write_config "$(native_path "$shared")"
  remember
  local sources=$work/sources-$name
  cp -a "$shared" "$sources"
  # The first copy begun, the sources go.
  perl -e 'for (1 .. 5000000) { opendir(my $d, $ARGV[0]); last if grep { /^(f|~)/ } readdir $d }
    unlink glob("$ARGV[1]/f*.dat")' "$suite" "$shared" &
  start_launcher
  code=$?
  wait
  # Only the removal changed the new-version folder.
  before=$(state_outside)
  check_case "$sources"
  local count
  count=$(ls "$suite" | grep -c '^f')
  outcome "$count of 1000 files were copied before the rest vanished"
  [ "$count" -lt 1000 ]
}

case_vanishing_source() {
  local attempt
  for attempt in 1 2 3; do
    vanishing_source_attempt "$attempt" && return
  done
  check "vanishing-source: the walk was cut by the removal in one of three tries" false
}

# The program folder on a file system mounted read-only: not even root can
# write there. The program's start is logged through a link to a file
# outside the case.
case_read_only_folder() {
  name=read-only-folder
  root=$work/$name
  suite=$root/Suite
  shared=$root/Shared
  mkdir -p "$shared" "$root/Outside"
  if ! mount_tmpfs "$suite" 8m; then
    echo "SKIP: $name: no tmpfs could be mounted (the case needs root)"
    return
  fi
  fill_suite
  echo old > "$suite/readme.txt"
  chmod 444 "$suite/readme.txt"
  ln -s "$work/started-$name.log" "$suite/started.log"
  echo new > "$shared/readme.txt"
  write_config "$(native_path "$shared")"
  mount -o remount,ro "$suite"
  launch
  check_case
  check "$name: nothing replaced" same "$suite/readme.txt" "$old/readme.txt"
}

# Windows: the destination held open without sharing, as by a running program.
case_held_destination() {
  new_case held-destination
  cp "$fixtures/probe-1.0.0.0.exe" "$suite/app.dll"
  cp "$fixtures/probe-10.2.0.315.exe" "$shared/app.dll"
  echo notes > "$shared/readme.txt"
  write_config "$(native_path "$shared")"
  remember
  hold "$suite/app.dll"
  start_launcher
  code=$?
  release
  check_case
  check "$name: the held file kept its old content" same "$suite/app.dll" "$old/app.dll"
  check "$name: the other file was copied" copied readme.txt
}

case_new_versions_in_program_folder() {
  new_case new-versions-in-program-folder
  echo notes > "$suite/readme.txt"
  cp "$fixtures/probe-1.0.0.0.exe" "$suite/app.dll"
  write_config "$(native_path "$suite")"
  launch
  check_case "$old"
  check "$name: nothing changed in the folder" diff -r -x started.log "$suite" "$old"
}

case_new_versions_a_file() {
  new_case new-versions-a-file
  echo notes > "$shared/readme.txt"
  write_config "$(native_path "$shared/readme.txt")"
  launch
  check_case
  check "$name: nothing copied" absent "$suite/readme.txt"
}

# NewVerPath of exactly 2,047 characters, the most the profile read gives,
# naming a real folder.
case_new_versions_2047() {
  new_case new-versions-2047
  local folder=$shared native
  native=$(native_path "$folder")
  while [ $((${#native} + 201)) -lt 2047 ]; do
    folder=$folder/$(printf 'd%.0s' $(seq 200))
    native=$(native_path "$folder")
  done
  local rest=$((2047 - ${#native} - 1))
  folder=$folder/$(printf 'e%.0s' $(seq "$rest"))
  mkdir -p "$folder"
  native=$(native_path "$folder")
  echo notes > "$folder/readme.txt"
  write_config "$native"
  check "$name: the value is 2047 characters" [ ${#native} -eq 2047 ]
  launch
  check_case "$folder"
  if same "$suite/readme.txt" "$folder/readme.txt"; then
    outcome "copied from the folder"
  else
    outcome "not copied: the system cannot reach a folder of that path"
  fi
  [ "$platform" = linux ] && check "$name: copied" same "$suite/readme.txt" "$folder/readme.txt"
}

case_huge_config() {
  new_case huge-config
  echo notes > "$shared/readme.txt"
  write_config "$(native_path "$shared")"
  perl -e 'print "Key$_=" . ("v" x 90) . "\r\n" for 1 .. 300000' >> "$suite/Vestinel.ini"
  outcome "$(($(stat -c %s "$suite/Vestinel.ini") / 1048576)) MiB configuration file"
  launch
  check_case
  check "$name: settings at its head are read" copied readme.txt
}

case_garbage_config() {
  new_case garbage-config
  echo notes > "$shared/readme.txt"
  perl -e 'srand(6); print map { chr(int(rand(256))) } 1 .. 65536' > "$suite/Vestinel.ini"
  launch
  check_case
  check "$name: no update" absent "$suite/readme.txt"
}

# The last line without a line end is read; a file of one line without one
# holds a section and no key.
case_config_without_newline() {
  new_case no-final-newline
  echo notes > "$shared/readme.txt"
  printf '[NewVersions]\r\nDownloadNewVer=1\r\nNewVerPath=%s' "$(native_path "$shared")" \
    > "$suite/Vestinel.ini"
  launch
  check_case
  check "$name: the last line is read" copied readme.txt

  new_case no-newline-at-all
  echo notes > "$shared/readme.txt"
  printf '[NewVersions] DownloadNewVer=1' > "$suite/Vestinel.ini"
  launch
  check_case
  check "$name: no update" absent "$suite/readme.txt"
}

case_spaces() {
  new_case spaces "Program Files/My Suite" "Shared Folder/New Versions"
  echo notes > "$shared/read me.txt"
  write_config "$(native_path "$shared")"
  launch
  check_case
  check "$name: copied" copied "read me.txt"
}

# Cyrillic folder names; under Wine a Bulgarian workstation (ANSI code page
# 1251), whose configuration file holds the path in that code page.
case_cyrillic() {
  new_case cyrillic "Програми/Вестинел" "Общи/Нови версии"
  echo notes > "$shared/бележки.txt"
  local native
  native=$(LC_ALL=bg_BG.UTF-8 native_path "$shared")
  if [ "$platform" = windows ]; then
    native=$(printf '%s' "$native" | iconv -f UTF-8 -t CP1251)
  fi
  write_config "$native"
  remember
  LC_ALL=bg_BG.UTF-8 run_program / "$root/stdout" "$root/stderr" "$suite/$launcher_name"
  code=$?
  check_case
  check "$name: copied" copied "бележки.txt"
}

# Windows: \\server\share reaches the new-version folder through the prefix.
case_unc() {
  new_case unc
  echo notes > "$shared/readme.txt"
  local share=share-$$
  mkdir -p "$WINEPREFIX/dosdevices/unc/server"
  ln -sfn "$shared" "$WINEPREFIX/dosdevices/unc/server/$share"
  unc_links+=("$WINEPREFIX/dosdevices/unc/server/$share")
  write_config "\\\\server\\$share\\"
  launch
  check_case
  check "$name: copied" copied readme.txt
}

# A program folder and a new-version folder whose paths pass 260 characters.
# The Windows build's ANSI file functions take at most MAX_PATH (260)
# characters: there the program file is not found, the folder's name holds
# no keyword, and the run ends with message A.
case_long_paths() {
  local deep
  deep=$(printf 'Folder%.0s/' $(seq 40))
  new_case long-paths "${deep}Suite" "${deep}Shared"
  echo notes > "$shared/readme.txt"
  write_config "$(native_path "$shared")"
  outcome "program folder of $(native_path "$suite" | wc -c) characters"
  launch
  if [ "$platform" = windows ]; then
    check_case "$shared" 0
    check "$name: nothing copied" absent "$suite/readme.txt"
  else
    check_case
    check "$name: copied" copied readme.txt
  fi
}

# Two launchers started together in one folder, with copies to make.
case_two_launchers() {
  new_case two-launchers
  head -c 20000000 /dev/urandom > "$shared/big.dat"
  for i in $(seq 20); do
    echo "old $i" > "$suite/f$i.txt"
    echo "new $i" > "$shared/f$i.txt"
  done
  write_config "$(native_path "$shared")"
  remember
  (cd / && timeout 120 "${runner[@]}" "$suite/$launcher_name" 2> "$root/stderr") &
  local first=$!
  start_launcher
  code=$?
  wait $first
  local first_code=$?
  [ "$first_code" -eq 0 ] || code=$first_code
  check_case "$shared" 2
}

# Linux: links in the program folder and the new-version folder that point
# outside them. What they point to is neither changed nor copied in.
case_links() {
  new_case links
  local outside=$root/Outside
  echo victim > "$outside/victim.dll"
  echo data > "$outside/data.bin"
  echo twin > "$outside/twin.dll"
  echo secret > "$outside/secret.txt"
  mkdir -p "$outside/Dir"
  chmod 444 "$outside/victim.dll" "$outside/data.bin" "$outside/twin.dll"
  ln -s "$outside/victim.dll" "$suite/app.dll"
  ln -s "$outside/data.bin" "$suite/data.bin"
  ln -s "$outside/Dir" "$suite/Sub"
  ln "$outside/twin.dll" "$suite/twin.dll"
  ln -s "$outside/secret.txt" "$shared/secret.txt"
  ln -s "$outside/Dir" "$shared/Dir"
  echo "new app" > "$shared/app.dll"
  write_config "$(native_path "$shared")"
  launch
  check_case
  check "$name: a link in the way is replaced, not written through" copied app.dll
  check "$name: a link in the new-version folder is not copied" absent "$suite/secret.txt"
  check "$name: a link left alone stays a link" [ -L "$suite/data.bin" ]
}

# Linux: memory running out on the way. The address space is limited to the
# least the launcher needs to start its program with updating off; with
# updating on, an allocation then fails during the update, which is passed
# over: the program is still started and the exit code stays 0.
case_memory_runs_out() {
  new_case memory-runs-out
  printf '[NewVersions]\r\nDownloadNewVer=0\r\n' > "$suite/Vestinel.ini"
  local limit
  # The least room in which the launcher and the program it starts both run.
  for limit in $(seq 2048 256 65536); do
    (ulimit -v "$limit" && "$suite/$launcher_name") 2> /dev/null
    for _ in $(seq 10); do
      [ -s "$suite/started.log" ] && break 2
      sleep 0.05
    done
  done
  rm -f "$suite/started.log"
  head -c 3000000 /dev/urandom > "$shared/big.dat"
  write_config "$(native_path "$shared")"
  remember
  (cd / && ulimit -v "$limit" && "$suite/$launcher_name" 2> "$root/stderr")
  code=$?
  check_case
  if copied big.dat; then
    outcome "copied within $limit KiB of address space"
  else
    outcome "not copied: $limit KiB of address space is too little for the copy"
  fi
}

# The record of versions in the user's cache, broken in each way a start can
# meet it: the start decides as it would without one. A first start writes
# the record; then a new version lands and the record is broken before the
# start that is checked. Linux also gives the cache folder on a read-only
# place, on a full disk and where a file stands.
# The files of a record case, made ahead so that they have settled by the
# time of its first start: a file changed moments before a start is not
# recorded.
record_files() {
  new_case "record-$1"
  write_config "$(native_path "$shared")"
  cp "$fixtures/probe-5.0.1.0.exe" "$suite/differ.dll"
  cp "$fixtures/probe-1.0.0.0.exe" "$suite/equal.dll"
  cp "$fixtures/probe-5.0.1.0.exe" "$shared/differ.dll"
  cp "$fixtures/probe-1.0.0.0-b.exe" "$shared/equal.dll"
  # An unversioned pair the first start finds identical, and one whose
  # share side changes after it at the same size, its time put back.
  for file in same.txt changed.txt; do
    echo "the same $file" > "$shared/$file"
    cp -p "$shared/$file" "$suite/$file"
  done
}

record_case() {
  local kind=$1 record
  name=record-$kind root=$work/record-$kind
  suite=$root/Suite shared=$shared_root/record-$kind/Shared
  start_launcher && wait_for_start "$suite" && rm "$suite/started.log"
  record=$(record_of "$suite")
  check "$name: the first start left a record" [ -n "$record" ]
  cp "$fixtures/probe-10.2.0.315.exe" "$shared/differ.dll"
  cp -p "$shared/changed.txt" "$work/changed.ref"
  echo "THE SAME changed.txt" > "$shared/changed.txt"
  touch -r "$work/changed.ref" "$shared/changed.txt"
  case $kind in
    corrupt) head -c 2000 /dev/urandom > "$record" ;;
    cut-short) truncate -s 50 "$record" ;;
    huge) head -c 20000000 /dev/zero >> "$record" ;;
    read-only)
      # Root writes through any permission: the folder is made read-only
      # by a read-only mount of itself.
      if ! { mount --bind "$XDG_CACHE_HOME" "$XDG_CACHE_HOME" 2> /dev/null &&
        mounts=("$XDG_CACHE_HOME" "${mounts[@]}") &&
        mount -o remount,bind,ro "$XDG_CACHE_HOME" 2> /dev/null; }; then
        echo "SKIP: $name: no read-only mount could be made (the case needs root)"
        return
      fi
      ;;
    no-folder) rm -rf "$XDG_CACHE_HOME" && echo file > "$XDG_CACHE_HOME" ;;
    full-disk)
      if ! mount_tmpfs "$XDG_CACHE_HOME" 4k; then
        echo "SKIP: $name: no tmpfs could be mounted (the case needs root)"
        return
      fi
      head -c 4096 /dev/zero > "$XDG_CACHE_HOME/filler" 2> /dev/null
      ;;
  esac
  launch
  [ "$kind" = no-folder ] && rm -f "$XDG_CACHE_HOME"
  check_case
  check "$name: the new version was copied" copied differ.dll
  check "$name: the equal version was left" same "$suite/equal.dll" "$old/equal.dll"
  check "$name: the identical unversioned file was left" same "$suite/same.txt" "$old/same.txt"
  check "$name: the changed unversioned file was copied" copied changed.txt
}

case_record() {
  local kind kinds=(corrupt cut-short huge)
  [ "$platform" = linux ] && kinds+=(read-only no-folder full-disk)
  local saved_cache=$XDG_CACHE_HOME saved_folder=$cache_folder
  for kind in "${kinds[@]}"; do record_files "$kind"; done
  sleep 6
  for kind in "${kinds[@]}"; do
    # Each case its own cache, so that a broken one spoils no other.
    XDG_CACHE_HOME=$work/cache-$kind
    cache_folder=${saved_folder/#"$saved_cache"/$XDG_CACHE_HOME}
    record_case "$kind"
  done
  XDG_CACHE_HOME=$saved_cache cache_folder=$saved_folder
}

# Faults of a real file server: the new-version folder on an SMB share
# (with_smb_share.sh). scripts/smb-share.sh stops and starts its server.
smb_share() { bash "$tests_dir/../scripts/smb-share.sh" "$@" > /dev/null; }

# Waits until the launcher has begun its first copy into |1|.
copy_begun() {
  for _ in $(seq 3000); do
    ls -A "$1" | grep -qF 'Pyrel-Loader-copy' && return 0
    sleep 0.01
  done
  return 1
}

# |1| files f1.dat... of |2| random bytes in the program folder and others,
# the new build, in |3| ($shared).
random_files() {
  local i
  for i in $(seq "$1"); do
    head -c "$2" /dev/urandom > "${3:-$shared}/f$i.dat"
  done
}

all_copied() {
  local i
  for i in $(seq "$1"); do copied "f$i.dat" || return 1; done
}

# The launcher runs in the background while |@| does its harm, once the
# first copy has begun.
launch_and_meanwhile() {
  remember
  start_launcher &
  local pid=$!
  if copy_begun "$suite"; then "$@"; else outcome "the copy never began"; fi
  wait $pid
  code=$?
}

# With the share whole again, the next start completes the update.
next_start_completes() {
  rm -f "$suite/started.log"
  also_new=()
  launch
  check_case
  check "$name: the next start completes the update" all_copied "$1"
}

case_server_killed() {
  new_case server-killed
  random_files 4 1000 "$suite"
  random_files 4 30000000
  write_config "$(native_path "$shared")"
  launch_and_meanwhile smb_share kill-server
  check_case
  outcome "$(ls "$suite" | grep -c '^f') files, $(all_copied 4 && echo all || echo not all) new"
  smb_share up
  next_start_completes 4
}

# The new-version folder goes between the listing and the copies.
case_folder_gone() {
  new_case folder-gone
  random_files 4 1000 "$suite"
  random_files 4 30000000
  write_config "$(native_path "$shared")"
  launch_and_meanwhile mv "$shared" "$shared.gone"
  mv "$shared.gone" "$shared"
  check_case
  next_start_completes 4
}

# Every file replaced by the administrator's move of a newer one while the
# walk is under way: each copy is the first or the second file, whole.
case_replaced_mid_walk() {
  new_case replaced-mid-walk
  local first=$work/first-$name second=$shared_root/$name/Second i
  mkdir -p "$second"
  random_files 20 2000000
  random_files 20 2000000 "$second"
  cp -a "$shared" "$first"
  write_config "$(native_path "$shared")"
  replace_all() {
    for i in $(seq 20); do mv -f "$second/f$i.dat" "$shared/f$i.dat"; done
  }
  launch_and_meanwhile replace_all
  also_new=("$first")
  check_case
  next_start_completes 20
}

# |1| written through the share into |2| in chunks of 64 KiB, one every
# |3| seconds, and no faster than the file |4| (if given) stays missing:
# an administrator's copy going on while starts read the file.
slow_write() {
  /usr/bin/python3 -c '
import os, sys, time
source, target, pause = sys.argv[1], sys.argv[2], float(sys.argv[3])
hold = sys.argv[4] if len(sys.argv) > 4 else ""
data = open(source, "rb").read()
with open(target, "wb") as out:
    for at in range(0, len(data), 65536):
        out.write(data[at:at + 65536])
        out.flush()
        if not hold or not os.path.exists(hold):
            time.sleep(pause)
' "$@"
}

# A library growing on the share while a start reads it: the start leaves
# the whole local one, and the next start takes the new one once whole.
case_growing() {
  new_case growing
  cp "$fixtures/probe-5.0.1.0.exe" "$suite/Reports.dll"
  /usr/bin/python3 "$tests_dir/../bench/pad_pe.py" "$fixtures/probe-10.2.0.315.exe" \
    "$work/Reports.dll" 8000000
  write_config "$(native_path "$shared")"
  slow_write "$work/Reports.dll" "$(through_share "$shared/Reports.dll")" 0.05 "$work/done" &
  local writer=$! waited
  for waited in $(seq 3000); do
    [ -s "$shared/Reports.dll" ] && break
    sleep 0.01
  done
  check "$name: the writer began" test -s "$shared/Reports.dll"
  launch
  touch "$work/done"
  wait $writer
  check_case
  check "$name: the file being written was left as it was" same "$suite/Reports.dll" "$old/Reports.dll"
  rm -f "$suite/started.log"
  launch
  check_case
  check "$name: the next start takes it whole" copied Reports.dll
  copied Reports.dll || logged name=Reports.dll
}

# An administrator publishing builds slowly onto the share, in place, while
# 50 starts run back to back: no start leaves a file that is not a whole
# old or a whole new build.
case_slow_publisher() {
  new_case slow-publisher
  local build_a=$work/build-a build_b=$work/build-b file start torn=0
  mkdir -p "$build_a" "$build_b"
  for file in Reports.dll Ledger.dll Vestinel-Tools.exe; do
    /usr/bin/python3 "$tests_dir/../bench/pad_pe.py" "$fixtures/probe-5.0.1.0.exe" \
      "$build_a/$file" 1000000
    /usr/bin/python3 "$tests_dir/../bench/pad_pe.py" "$fixtures/probe-10.2.0.315.exe" \
      "$build_b/$file" 1000000
    cp "$build_a/$file" "$suite/$file"
  done
  cp "$build_a"/* "$shared/"
  write_config "$(native_path "$shared")"
  (
    while [ ! -e "$work/stop" ]; do
      for build in "$build_b" "$build_a"; do
        for file in "$build"/*; do
          slow_write "$file" "$(through_share "$shared/${file##*/}")" 0.01
        done
      done
    done
  ) &
  local publisher=$!
  also_new=("$build_a")
  for start in $(seq 50); do
    rm -f "$suite/started.log"
    launch
    whole_files "$build_b" "$build_a" || { torn=$((torn + 1)) && logged " copy "; }
    check "$name: start $start exited with 0 (was $code: $(head -c 300 "$root/stderr"))" \
      [ "$code" -eq 0 ]
    check "$name: start $start left no copy" no_copy_left "$suite"
    check "$name: start $start started the program" started_cleanly "$suite"
  done
  touch "$work/stop"
  wait $publisher
  check "$name: every start left whole builds only ($torn did not)" [ $torn -eq 0 ]
  outcome "$(cmp -s "$suite/Reports.dll" "$build_b/Reports.dll" && echo "new" || echo "old") Reports.dll after the last start"
}

# Read-only, hidden and system files on the share are copied like any other.
case_share_attributes() {
  new_case share-attributes
  local file
  for file in read-only.dll hidden.dat system.dat; do echo "$file" > "$shared/$file"; done
  write_config "$(native_path "$shared")"
  chmod a-w "$(through_share "$shared/read-only.dll")"
  local folder=${shared#"$PYREL_SMB_EXPORT"/}
  smbclient -p "$SMB_SHARE_PORT" -N //127.0.0.1/suite -c \
    "cd \"$folder\"; setmode hidden.dat +h; setmode system.dat +s" > /dev/null 2>&1
  launch
  check_case
  for file in read-only.dll hidden.dat system.dat; do check "$name: $file copied" copied "$file"; done
  check "$name: the copy of the read-only file is read-only" read_only "$suite/read-only.dll"
}

# Each case with the seconds it took.
timed() {
  local start=$SECONDS
  "$@"
  echo "  ($1: $((SECONDS - start)) s)"
}

# FAULT_CASES, when set, runs only the cases it names, in its order; a case
# named more than once runs that many times. A rare fault is chased so, under
# tests/with_smb_share.sh for the share's cases.
if [ -n "${FAULT_CASES:-}" ]; then
  for named_case in $FAULT_CASES; do
    timed "$named_case"
    clear_work
  done
  report
  exit
fi

# On a share the cases that read one, and the faults of a file server; each
# case's files go before the next, since they copy hundreds of megabytes
# between them onto the small disk the cases share.
if on_share; then
  for share_case in case_spaces case_cyrillic case_share_attributes case_vanishing_source \
    case_server_killed case_folder_gone case_replaced_mid_walk case_growing case_slow_publisher; do
    timed "$share_case"
    clear_work
  done
  report
  exit
fi

timed case_disk_full
timed case_unreadable_source
timed case_vanishing_source
timed case_read_only_folder
[ "$platform" = windows ] && timed case_held_destination
timed case_new_versions_in_program_folder
timed case_new_versions_a_file
timed case_new_versions_2047
timed case_huge_config
timed case_garbage_config
timed case_config_without_newline
timed case_spaces
timed case_cyrillic
[ "$platform" = windows ] && timed case_unc
timed case_long_paths
timed case_two_launchers
[ "$platform" = linux ] && timed case_links
[ "$platform" = linux ] && timed case_memory_runs_out
timed case_record

report
