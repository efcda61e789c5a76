#!/usr/bin/env bash
# A new-version folder whose server stops answering at one step of an
# update: the existence test, the listing, a version read, the middle of a
# copy, between two batches. Each time the program starts while the server
# is still silent, and the test prints how long after it stopped (a few
# seconds over the stall limit); each file of the program folder is whole
# old or whole new; once the server answers again
# the stopped launcher ends with exit code 0, and the next start removes
# what was left and completes the update. A server that answers every
# request late, each step's requests together taking longer than the stall
# limit, is slow, not silent: the first start completes the update (Linux
# build).
#
#   frozen_share.sh PLATFORM LAUNCHER FIXTURES SLOW_SHARE_SOURCE CHECK
#
# The check program, run on a folder whose share stops answering, says so
# with exit status 1.
# The server is a FUSE share that stops itself at the step (slow_share.c);
# under with_smb_share.sh it is the SMB share instead, its smbd stopped at
# the step by this script.
set -u
platform=$1 launcher=$2 fixtures=$3 slow_share_source=$4 check_program=$5
. "$(dirname "$0")/launcher_env.sh"
. "$(dirname "$slow_share_source")/slow_share.sh"

# The first stall limit, as the launcher has it.
stall_limit=4
big=$((24 << 20))

if ! on_share; then
  build_slow_share "$slow_share_source" "$work/slow_share" || exit 1
fi

# |1|: a folder of |2| bytes of one repeated letter |3|.
make_data() { head -c "$2" /dev/zero | tr '\0' "$3" > "$1"; }

# The new-version folder of a case: a newer app.dll, a new big file, and
# three files of 30 MiB that replace local ones, more than one batch of
# replacements holds.
fill_release() {
  cp "$fixtures/probe-10.2.0.315.exe" "$1/app.dll"
  make_data "$1/big.bin" "$big" n
  for name in r1 r2 r3; do make_data "$1/$name.dat" $((30 << 20)) N; done
}

fill_program_folder() {
  make_program "$1/Vestinel.exe"
  cp "$fixtures/probe-5.0.1.0.exe" "$1/app.dll"
  for name in r1 r2 r3; do make_data "$1/$name.dat" $((30 << 20)) o; done
}

# Each file of the program folder is the old one or the new one, whole; what
# else lies there is a copy the next start removes.
whole_old_or_new() {
  local folder=$1 release=$2 name
  for name in app.dll r1.dat r2.dat r3.dat big.bin; do
    [ -e "$folder/$name" ] || [ "$name" = big.bin ] || return 1
    [ -e "$folder/$name" ] || continue
    same "$folder/$name" "$release/$name" || same "$folder/$name" "$work/old/$name" || return 1
  done
  ! ls -A "$folder" | grep -vxE "Vestinel.exe|Vestinel.ini|$launcher_name|started.log|app.dll|r[123].dat|big.bin|~Pyrel-Loader-copy-[0-9-]*\.ini" | grep -q .
}

# The same files as the release, and nothing left of the copies.
all_new() {
  local folder=$1 release=$2 name
  for name in app.dll r1.dat r2.dat r3.dat big.bin; do same "$folder/$name" "$release/$name" || return 1; done
  no_copy_left "$folder"
}

# For a failed case: what its program folder holds and what the starts
# logged last.
what_the_starts_saw() {
  echo "  the program folder:"
  ls -l "$1" | sed 's/^/    /'
  echo "  the log's last lines:"
  tail -25 "$cache_folder/Pyrel-Loader.log" 2> /dev/null | sed 's/^/    /'
}

# A server for |release| that stops at |rule|: the FUSE share (stopping
# itself), or the SMB share, stopped here once the launcher reaches the
# step. Sets share_pids, the processes to wake up again, and share_folder.
serve() {
  local release=$1 rule=$2 case_name=$3
  if on_share; then
    share_folder=$(native_path "$release")
    share_pids=
    return
  fi
  local mount=$work/$case_name/mnt
  SLOW_SHARE_FREEZE=$rule start_slow_share "$work/slow_share" "$release" "$work/$case_name/requests" \
    "$mount" -s
  share_pids=$slow_share_pid
  share_folder=$(local_path "$mount")
}

# smbd and the processes serving its connections.
smbd_pids() {
  local main
  main=$(tr -dc 0-9 < "$SMB_SHARE_DIR/pid/smbd.pid")
  echo "$main" $(ps -o pid= --ppid "$main")
}

# On the SMB share the server is stopped from here: at once for the
# existence test, else when the launcher is seen at the step.
stop_smb_at() {
  local rule=$1 folder=$2
  case $rule in
    getattr:/) ;;
    *)
      for _ in $(seq 300); do
        case $rule in
          opendir:/ | open:/app.dll) [ -n "$(ls -A "$folder" | grep -x app.dll)" ] || [ "$rule" = opendir:/ ] && break ;;
          read:/big.bin:*) [ "$(stat -c %s "$folder"/~Pyrel-Loader-copy-* 2> /dev/null | sort -n | tail -1)" -gt $((4 << 20)) ] 2> /dev/null && break ;;
          open:/r?.dat) landed_one "$folder" && break ;;
        esac
        sleep 0.01
      done
      ;;
  esac
  share_pids=$(smbd_pids)
  kill -STOP $share_pids
}

# Some replaced file of the release is in place.
landed_one() {
  local name
  for name in r1 r2 r3; do
    [ "$(head -c 1 "$1/$name.dat")" = N ] && return 0
  done
  return 1
}

# The FUSE server has stopped itself.
wait_stopped() {
  for _ in $(seq 600); do
    [ "$(cut -d' ' -f3 "/proc/$1/stat")" = T ] && return
    sleep 0.01
  done
}

# Seconds from |1| (date +%s.%N) until |2| has a start logged.
seconds_to_start() {
  local since=$1
  wait_for_start "$2" || {
    echo 99
    return
  }
  echo "$(date +%s.%N) - $since" | bc
}

# A start with the share answering, to measure against.
baseline_start() {
  local folder=$work/baseline/prog release=$work/baseline/release
  mkdir -p "$folder" "$release"
  make_program "$folder/Vestinel.exe"
  make_data "$release/one.dat" 1000 x
  printf '[NewVersions]\r\nDownloadNewVer=1\r\nNewVerPath=%s\r\n' "$(native_path "$release")" \
    > "$folder/Vestinel.ini"
  cp "$launcher" "$folder/$launcher_name"
  local since
  since=$(date +%s.%N)
  (cd / && "${runner[@]}" "$folder/$launcher_name" 2> /dev/null)
  seconds_to_start "$since" "$folder"
}

baseline=$(baseline_start)
echo "baseline start: $baseline s"

frozen_case() {
  local case_name=$1 rule=$2
  local folder=$work/$case_name/prog release=$shared_root/$case_name-release
  mkdir -p "$folder" "$release" "$work/old"
  fill_program_folder "$folder"
  cp "$folder/app.dll" "$folder"/r?.dat "$work/old/"
  fill_release "$release"
  rule=${rule/THIRD/$(ls -U "$release" | grep '\.dat$' | sed -n 3p)}
  serve "$release" "$rule" "$case_name"
  printf '[NewVersions]\r\nDownloadNewVer=1\r\nNewVerPath=%s\r\n' "$share_folder" > "$folder/Vestinel.ini"
  cp "$launcher" "$folder/$launcher_name"

  local since elapsed pid status failed_before=$failed
  (cd / && exec "${runner[@]}" "$folder/$launcher_name" 2> /dev/null) &
  pid=$!
  if on_share; then stop_smb_at "$rule" "$folder"; else wait_stopped "$share_pids"; fi
  since=$(date +%s.%N)
  elapsed=$(seconds_to_start "$since" "$folder")
  echo "$case_name: program started $elapsed s after the server stopped"
  # The server answers nothing until it is let go below: a start at all is
  # a start the silence did not hold. How soon is a figure, printed above.
  check "$case_name: started while the server stays silent" test "$elapsed" != 99
  check "$case_name: each file whole old or whole new" whole_old_or_new "$folder" "$release"

  kill -CONT $share_pids 2> /dev/null
  wait "$pid"
  status=$?
  check "$case_name: the launcher ended with exit code 0" test "$status" = 0

  rm -f "$folder/started.log"
  run_launcher "$folder"
  check "$case_name: the next start completes the update" all_new "$folder" "$release"
  check "$case_name: the next start starts the program" started_cleanly "$folder"
  [ "$failed" = "$failed_before" ] || what_the_starts_saw "$folder"
  if ! on_share; then stop_slow_share "$work/$case_name/mnt"; fi
  rm -rf "${work:?}/$case_name" "$release" "$work/old"
}

# The check program waits as the launcher does, and says why it stopped.
check_case() {
  local folder=$work/check/prog release=$shared_root/check-release status
  mkdir -p "$folder" "$release"
  fill_program_folder "$folder"
  fill_release "$release"
  serve "$release" "getattr:/" check
  printf '[NewVersions]\r\nDownloadNewVer=1\r\nNewVerPath=%s\r\n' "$share_folder" > "$folder/Vestinel.ini"
  (cd / && exec "${runner[@]}" "$check_program" "$(local_path "$folder")" > "$work/check/report" 2>&1) &
  local pid=$!
  if on_share; then stop_smb_at "getattr:/" "$folder"; fi
  for _ in $(seq 100); do
    grep -q "did not answer" "$work/check/report" && break
    sleep 0.1
  done
  check "check: says the share did not answer" contains "$work/check/report" \
    "the new-version folder did not answer within $stall_limit s"
  kill -CONT $share_pids 2> /dev/null
  wait "$pid"
  status=$?
  check "check: exit status 1" test "$status" = 1
  if ! on_share; then stop_slow_share "$work/check/mnt"; fi
  rm -rf "${work:?}/check" "$release"
}

# Seconds a request: a step of several requests takes several times the
# stall limit's worth of waiting, none of it silence. The share keeps names
# and attributes, as an SMB client does: with none kept, the kernel asks
# again before each call, and a call that asks three times at this delay
# waits longer than the limit for one answer the launcher can see.
slow_delay=1.75
slow_cache=60

lacks() { ! contains "$@"; }

# A warm program folder whose app.dll has a newer version on a share that
# answers each request late: the walk's existence test, listing, version
# read, whole test and copy each take several requests.
slow_case() {
  local folder=$work/slow/prog release=$work/slow/release mount=$work/slow/mnt
  local failed_before=$failed
  mkdir -p "$folder" "$release"
  make_program "$folder/Vestinel.exe"
  cp "$fixtures/probe-5.0.1.0.exe" "$folder/app.dll"
  cp "$fixtures/probe-10.2.0.315.exe" "$release/app.dll"
  SLOW_SHARE_DELAY=$slow_delay SLOW_SHARE_CACHE=$slow_cache start_slow_share "$work/slow_share" "$release" \
    "$work/slow/requests" "$mount"
  printf '[NewVersions]\r\nDownloadNewVer=1\r\nNewVerPath=%s\r\n' "$(local_path "$mount")" \
    > "$folder/Vestinel.ini"
  # The log then holds this start alone.
  rm -f "$cache_folder/Pyrel-Loader.log"
  local since
  since=$(date +%s.%N)
  run_launcher "$folder"
  echo "slow: $slow_delay s a request, the start took $(echo "$(date +%s.%N) - $since" | bc) s"
  check "slow: the first start brings the new app.dll" same "$folder/app.dll" "$release/app.dll"
  check "slow: the first start starts the program" started_cleanly "$folder"
  check "slow: the log says the share was reached" contains "$cache_folder/Pyrel-Loader.log" \
    "share=reached"
  check "slow: and not that it did not answer" lacks "$cache_folder/Pyrel-Loader.log" \
    "did-not-answer"
  [ "$failed" = "$failed_before" ] || what_the_starts_saw "$folder"
  stop_slow_share "$mount"
  rm -rf "${work:?}/slow"
}

check_case
frozen_case existence "getattr:/"
# Under Wine a stuck request that holds a file of the share open keeps the
# program from starting until the server answers: Wine makes a process by
# forking the launcher, and the child closes its copy of that file, which
# waits for the FUSE server. Windows makes processes otherwise; the steps
# below are run on the Linux build only.
if [ "$platform" = windows ]; then
  report
  exit
fi
frozen_case listing "opendir:/"
# The delay is the FUSE server's: the SMB share answers at its own pace. Under
# Wine one Windows call on the share is a dozen requests of it or more (Wine
# looks up the path itself, a status call each time), where Windows sends one
# or two round trips: the Windows build's calls over this share are not the
# ones it makes over a Windows share.
if ! on_share; then slow_case; fi
frozen_case version-read "open:/app.dll"
frozen_case mid-copy "read:/big.bin:$((8 << 20))"
# The third file replaced, in the order the share lists them: the first two
# fill a batch.
frozen_case between-batches "open:/THIRD"

report
