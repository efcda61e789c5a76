#!/usr/bin/env bash
# Two starts of one program folder 1 s apart, as a user makes them when
# nothing appears, over a share that answers each request 0.5 ms late and
# counts the requests: the second waits for the first, copies nothing, and
# both start the program: the share serves one release's worth, by one
# user and by two users with cache folders of their own (Linux: under Wine
# every start of a prefix has its cache there).
#
#   two_starts.sh PLATFORM LAUNCHER FIXTURES SLOW_SHARE_SOURCE
set -u
platform=$1 launcher=$2 fixtures=$3 slow_share_source=$4
. "$(dirname "$0")/launcher_env.sh"
. "$(dirname "$slow_share_source")/slow_share.sh"
build_slow_share "$slow_share_source" "$work/slow_share" || exit 1

# Enough that the first start still copies when the second begins.
release=$work/release
mkdir -p "$release"
cp "$fixtures/probe-10.2.0.315.exe" "$release/app.dll"
for i in $(seq 12); do head -c $((16 << 20)) /dev/urandom > "$release/data$i.bin"; done
# A release published a while ago: a file changed within the last seconds
# could change again unseen, and is compared whole by every start.
sleep 6
start_slow_share "$work/slow_share" "$release" "$work/requests" "$work/mnt" -s || exit 1
trap 'stop_slow_share "$work/mnt"; chmod -R u+w "$work"; rm -rf "$work"' EXIT

# The reads the share served since the last call.
served_reads() {
  kill -USR1 "$slow_share_pid"
  sleep 0.3
  awk '$1 == "read" { print $2 }' "$work/requests"
}

program_folder() {
  local folder=$work/$1/Suite
  mkdir -p "$folder"
  make_program "$folder/Vestinel.exe"
  printf '[NewVersions]\nDownloadNewVer=1\nNewVerPath=%s\n' "$(native_path "$work/mnt")" \
    > "$folder/Vestinel.ini"
  cp "$launcher" "$folder/$launcher_name"
  echo "$folder"
}

# A start of |2| with the cache folder |1|, in the background; its process
# is added to |starts|.
starts=()
start_as() {
  XDG_CACHE_HOME=$1 run_program / "$2/../stdout.$RANDOM" /dev/null "$2/$launcher_name" &
  starts+=($!)
}
# Not the share's server, which runs in the background too.
wait_for_starts() {
  wait "${starts[@]}"
  starts=()
}

all_of_the_release() {
  local name
  for name in app.dll data{1..12}.bin; do same "$1/$name" "$release/$name" || return 1; done
}

folder=$(program_folder alone)
served_reads > /dev/null
start_as "$work/alone/cache" "$folder"
wait_for_starts
alone=$(served_reads)
check "alone: the release copied" all_of_the_release "$folder"
echo "one start alone: $alone reads of the share"

case_two_starts() {
  local name=$1 second_cache=$2 goal=$3
  local folder reads
  folder=$(program_folder "$name")
  served_reads > /dev/null
  start_as "$work/$name/cache-a" "$folder"
  sleep 1
  start_as "$work/$name/$second_cache" "$folder"
  wait_for_starts
  reads=$(served_reads)
  echo "$name: two starts 1 s apart: $reads reads of the share ($(echo "scale=2; $reads / $alone" | bc)x one start's)"
  check "$name: both programs started" started_cleanly "$folder" 2
  check "$name: the release in place" all_of_the_release "$folder"
  check "$name: no copy left" no_copy_left "$folder"
  check "$name: the second waited" grep -qs "outcome=waited-for-another-start" \
    "$work/$name/$second_cache/Pyrel-Loader/Pyrel-Loader.log" "$cache_folder/Pyrel-Loader.log"
  check "$name: within ${goal}x one start's reads" [ "$(echo "$reads <= $goal * $alone" | bc)" = 1 ]
}

case_two_starts one-user cache-a 1.1
# The second user's record is empty: what the first copied it takes from
# the record the folder's starts share.
[ "$platform" = windows ] || case_two_starts two-users cache-b 1.1

report
