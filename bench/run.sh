#!/usr/bin/env bash
# Measures the launcher against rsync, cp, cat, ls and /bin/true on folders it
# generates, and writes the whole of docs/performance.md from this one run. A
# benchmark, not a test: it prints figures and fails only when something
# cannot run.
#
#   bash bench/run.sh                     every case: about 17 minutes on 15
#                                         cores shared with other work, the
#                                         Samba cases 4 of them, the slow link 2
#   BENCH_CASES="5 13" bash bench/run.sh  the cases named (bash bench/run.sh --list)
#   BENCH_RUNS=N bash bench/run.sh        runs of the fast cases (10)
#
# The slow cases run a fixed few times; the report gives the runs behind each
# row. A run of chosen cases writes their rows to
# build/linux/bench-results/performance.md and leaves docs/performance.md as
# it is.
#
# A case is one `if wanted NAME; then ... fi` block below, which asks for the
# data it uses with `need`, and one `@section` function of bench/report.py
# that turns its results into rows.
#
# Every case gives the launcher a cache folder of its own, where the launcher
# keeps its record of versions between starts. "No record" runs empty that
# folder before each run; "record warm" runs follow a run that wrote it.
#
# The data lives in a temporary folder under ${TMPDIR:-/var/tmp}, which must
# be on a disk (not tmpfs) for the copy cases to mean anything.
set -eu
cd "$(dirname "$0")/.."
if [ "${1:-}" = --list ]; then
  sed -n 's/^if wanted \([^;]*\);.*/\1/p' "$0" | tr '\n' ' '
  echo
  exit 0
fi
repo=$PWD
began=$(date +%s)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
bash scripts/install-deps.sh
runs=${BENCH_RUNS:-10}
cases=${BENCH_CASES:-}
python=/usr/bin/python3
. bench/slow_share.sh

# wanted NAME: whether the case runs.
wanted() {
  [ -z "$cases" ] && return 0
  case " $cases " in *" $1 "*) return 0 ;; esac
  return 1
}

nice cmake --preset linux > /dev/null
nice cmake --build --preset linux --target Pyrel-Loader Pyrel-Check fixtures
nice cmake --preset windows > /dev/null
nice cmake --build --preset windows --target Pyrel-Loader
launcher=$repo/build/linux/Pyrel-Loader
check=$repo/build/linux/Pyrel-Check
launcher_exe=$repo/build/windows/Pyrel-Loader.exe
fixtures=$repo/build/linux/tests/fixtures

work=$(mktemp -d "${TMPDIR:-/var/tmp}/pyrel-bench.XXXXXX")
results=$work/results
mkdir -p "$results"
slow_share_pid=
smb_ports=
cleanup() {
  stop_slow_share "$work/share"
  local port
  for port in $smb_ports; do smb "$port" 0 - down || true; done
  [ -n "${WINEPREFIX:-}" ] && wineserver -k 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
build_slow_share bench/slow_share.c "$work/slow_share"

say() { printf '\n== %s\n' "$*"; }

# The record of versions does not trust a file changed less than 5 s before it
# was listed, since a second change within the same time-stamp tick would go
# unseen. Every new link to a file changes the file (its link count), so the
# data is left to age after its links are made, or the warm runs would read
# every file again and rewrite the record each time.
let_data_age() { sleep 6; }

# use_cache NAME: the cache folder of the launcher runs that follow, for the
# Linux build through XDG_CACHE_HOME and for the Windows build through a link
# in place of the Wine prefix's local application data folder (see
# data_wine). $forget empties it, as a command for hyperfine --prepare, and
# removes the records the program folders' starts leave for all their users.
# A case starts with no record of its own nor one that another case's starts
# of the same program folder left for all its users.
wine_local=
shared_records=/tmp/Pyrel-Loader-*.versions
use_cache() {
  cache=$work/cache/$1
  rm -rf $shared_records
  mkdir -p "$cache"
  export XDG_CACHE_HOME=$cache
  forget="bash -c 'rm -rf $cache $shared_records && mkdir $cache'"
  [ -z "$wine_local" ] || ln -sfn "$cache" "$wine_local"
}
forget_record() {
  rm -rf "$cache" $shared_records
  mkdir "$cache"
}

# A program folder: the launcher, a program that does nothing, and its
# configuration with updating on (1) or off (0).
make_suite() {
  local folder=$1 new=$2 on=$3
  mkdir -p "$folder"
  cp "$launcher" "$folder/Pyrel-Loader"
  cp /bin/true "$folder/Vestinel.exe"
  printf '[NewVersions]\nDownloadNewVer=%s\nNewVerPath=%s\n' "$on" "$new" > "$folder/Vestinel.ini"
}

# make_windows_suite FOLDER NEW_VERSION_PATH: the same for the Windows build,
# the path as a Windows program names it.
make_windows_suite() {
  local folder=$1
  mkdir -p "$folder"
  cp "$launcher_exe" "$folder/Pyrel-Loader.exe"
  cp "$fixtures/probe-5.0.1.0.exe" "$folder/Vestinel.exe"
  printf '[NewVersions]\r\nDownloadNewVer=1\r\nNewVerPath=%s\r\n' "$2" > "$folder/Vestinel.ini"
}

# hyperfine with the same settings everywhere; $1 names the result.
measure() {
  local name=$1
  shift
  hyperfine --style basic --export-json "$results/$name.json" "$@"
}

# need DATA...: makes each of the data sets below once, by data_DATA.
made=" "
need() {
  local data
  for data in "$@"; do
    case "$made" in *" $data "*) continue ;; esac
    "data_$data"
    made="$made$data "
  done
}

# fill_versioned FOLDER COUNT: COUNT names linked to the versioned files.
fill_versioned() {
  printf '%s\n' "${versioned[@]}" | $python -c '
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
files = sys.stdin.read().split()
os.makedirs(folder, exist_ok=True)
for i in range(count):
    source = files[i % len(files)]
    os.link(source, os.path.join(folder, "%05d.%s" % (i, os.path.basename(source).split(".", 1)[1])))
' "$1" "$2"
}

# mount_share SOURCE [OPTION...]: SOURCE served 0.5 ms late at $work/share,
# its requests counted into $results/share.requests.
mount_share() {
  local source=$1
  shift
  start_slow_share "$work/slow_share" "$source" "$results/share.requests" "$work/share" "$@"
}

# count_requests NAME COMMAND...: the requests the share serves while COMMAND
# runs, by kind, into NAME.requests.
count_requests() {
  local name=$1
  shift
  sleep 0.5
  kill -USR1 "$slow_share_pid" # counting starts here
  "$@"
  sleep 0.5
  kill -USR1 "$slow_share_pid"
  sleep 0.2
  cp "$results/share.requests" "$results/$name.requests"
}

# smb PORT DELAY_MS UNC_HOST COMMAND: scripts/smb-share.sh for the Samba
# server of the benchmark's own on PORT (PORT+1 for its delaying proxy), its
# folder under $work. `up` is remembered, so that the end of the run stops it.
smb() {
  case " $smb_ports " in *" $1 "*) ;; *) [ "$4" != up ] || smb_ports="$smb_ports $1" ;; esac
  SMB_SHARE_PORT=$1 SMB_SHARE_DIR=$work/smb-$1 SMB_SHARE_DELAY_MS=$2 SMB_SHARE_UNC_HOST=$3 \
    bash scripts/smb-share.sh "$4"
}

# Wine's and MinGW's PE files found here, else the project's own fixtures,
# those the launcher finds a version in: an unversioned file is copied on
# every start, and case 1 is about files that are not. Each is linked, not
# copied, under as many names as a case needs.
versioned=()
data_versioned() {
  say "Data: versioned PE files"
  local pe=$work/pe sift=$work/sift candidates=() i=0 dir file name
  mkdir -p "$pe"
  for dir in /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/x86_64-linux-gnu/wine/i386-windows \
    /usr/x86_64-w64-mingw32/lib /usr/lib/gcc/x86_64-w64-mingw32; do
    [ -d "$dir" ] || continue
    while IFS= read -r file; do candidates+=("$file"); done < <(find "$dir" -maxdepth 2 -type f \
      \( -name '*.dll' -o -name '*.exe' \) -size -2M 2> /dev/null | sort)
  done
  [ ${#candidates[@]} -gt 0 ] || candidates=("$fixtures"/probe-*.exe)
  mkdir -p "$sift/new"
  for file in "${candidates[@]}"; do
    i=$((i + 1))
    cp "$file" "$pe/$i.${file##*/}"
    ln "$pe/$i.${file##*/}" "$sift/new/"
  done
  make_suite "$sift/prog" "$sift/new/" 1
  cp -al "$sift/new/." "$sift/prog/"
  XDG_CACHE_HOME=$sift/cache "$sift/prog/Pyrel-Loader"
  for file in "$sift/new"/*; do
    name=${file##*/}
    [ "$file" -ef "$sift/prog/$name" ] && versioned+=("$pe/$name")
  done
  echo "${#versioned[@]} of ${#candidates[@]} PE files carry a version"
  echo "${#versioned[@]}" > "$results/versioned.count"
  rm -rf "$sift"
}

# 2,000 versioned files in new1, and the same linked into prog1 and rsync1.
data_pairs() {
  need versioned
  say "Data: 2,000 versioned files in both folders"
  fill_versioned "$work/new1" 2000
  make_suite "$work/prog1" "$work/new1/" 1
  cp -al "$work/new1/." "$work/prog1/"
  mkdir -p "$work/rsync1"
  cp -al "$work/new1/." "$work/rsync1/"
  let_data_age
}

# 500 random files of 1 MiB in new4.
data_random() {
  say "Data: 500 random files of 1 MiB"
  mkdir -p "$work/new4"
  head -c 500M /dev/urandom | (cd "$work/new4" && split -b 1M -a 4 -d --additional-suffix=.bin - '')
}

# 1,024 random files of 1 MiB in new5, the first 500 new4's.
data_gigabyte() {
  need random
  say "Data: 1,024 random files of 1 MiB"
  mkdir -p "$work/new5"
  ln "$work"/new4/*.bin "$work/new5/"
  head -c 524M /dev/urandom |
    (cd "$work/new5" && split -b 1M -a 4 -d --numeric-suffixes=500 --additional-suffix=.bin - '')
}

# A Wine prefix of the benchmark's own, whose local application data folder
# can become a link to a case's cache folder: Wine 8 sets %LOCALAPPDATA% from
# the prefix's registry (HKCU\Volatile Environment, written at every session
# start from the user's profile folder), and a Unix variable of that name
# does not reach the program. The known folder (CSIDL_LOCAL_APPDATA) is the
# same.
data_wine() {
  say "Wine prefix"
  . scripts/wine-env.sh
  export WINEPREFIX=$work/wineprefix
  env -u DISPLAY -u WAYLAND_DISPLAY wineboot -i > /dev/null 2>&1
  # The server wineboot started ends by itself; a persistent one takes its place.
  wineserver -w
  wineserver -p
  wine cmd /c echo %LOCALAPPDATA% > "$work/localappdata" 2> /dev/null
  wine_local=$(winepath -u "$(tr -d '\r' < "$work/localappdata")")
  # The Windows build keeps the records for all users under %ProgramData%.
  shared_records="$shared_records $WINEPREFIX/drive_c/ProgramData/Pyrel-Loader"
  rm -rf "$wine_local"
}

# What one Wine process start costs by itself, the anchor of the Windows
# build's starts.
data_wine_start() {
  need wine
  measure wine-start --warmup 1 --runs "$runs" "wine cmd /c exit"
}

if wanted 1; then
  need pairs
  say "Case 1: 2,000 versioned files in both folders, equal versions, no record and record warm"
  use_cache case1
  # The runs with no record come first; the last of them writes the record the
  # warm runs start from.
  measure case1 --warmup 2 --runs "$runs" -N --prepare "$forget" --prepare true --prepare true \
    -n "launcher, no record" "$work/prog1/Pyrel-Loader" \
    -n "launcher, record warm" "$work/prog1/Pyrel-Loader" \
    -n "rsync -a" "rsync -a $work/new1/ $work/rsync1/"
  # Whatever the cache folder holds after a start with 2,000 files on each side.
  find "$cache" -type f -printf '%s\n' | awk '{ bytes += $1; files++ } END { print bytes + 0, files + 0 }' \
    > "$results/record.size"
fi

if wanted 2; then
  need pairs
  say "Case 2: system calls per version read"
  use_cache case2
  strace -f -y -o "$results/case2.trace" "$work/prog1/Pyrel-Loader"
  forget_record
  strace -f -c -o "$results/case2.summary" "$work/prog1/Pyrel-Loader"
fi

if wanted 1s; then
  need pairs
  say "Case 1s: status calls of a start with the record warm"
  # Every call of the stat family, the started program's few included, against
  # the 2,000 names of the new-version folder; rsync's the same way.
  use_cache case1s
  "$work/prog1/Pyrel-Loader"
  strace -f -c -e 'trace=%%stat' -o "$results/case1s.summary" "$work/prog1/Pyrel-Loader"
  strace -f -c -e 'trace=%%stat' -o "$results/case1s-rsync.summary" rsync -a "$work/new1/" "$work/rsync1/"
fi

if wanted 3; then
  say "Case 3: bytes read per version read, version resource at the end"
  for size in 65536 16777216 536870912; do
    folder=$work/size$size
    mkdir -p "$folder/new"
    $python bench/pad_pe.py "$fixtures/probe-5.0.1.0.exe" "$folder/new/big.dll" "$size"
    make_suite "$folder/prog" "$folder/new/" 1
    ln "$folder/new/big.dll" "$folder/prog/big.dll"
    use_cache "case3-$size"
    strace -f -y -e trace=openat,read,pread64,lseek,close -o "$results/case3-$size.trace" \
      "$folder/prog/Pyrel-Loader"
  done
  use_cache case3
  measure case3 --warmup 3 --runs $((runs * 3)) -N --prepare "$forget" \
    "$work/size65536/prog/Pyrel-Loader" "$work/size536870912/prog/Pyrel-Loader"
fi

if wanted 4; then
  need random
  say "Case 4: 500 unversioned 1 MiB files, copied on every start"
  make_suite "$work/prog4" "$work/new4/" 1
  mkdir -p "$work/cp4"
  use_cache case4
  measure case4 --warmup 1 --runs "$runs" --prepare sync "$work/prog4/Pyrel-Loader" \
    "cp -a $work/new4/. $work/cp4/ && sync" "cp -a $work/new4/. $work/cp4/"
  strace -f -c -o "$results/case4.summary" "$work/prog4/Pyrel-Loader"
  # The same with every local file older than its source, so that each one must
  # be written again.
  make_suite "$work/prog4b" "$work/new4/" 1
  use_cache case4b
  measure case4b --warmup 1 --runs "$runs" --prepare "touch -c -d @0 $work/prog4b/*.bin; sync" \
    "$work/prog4b/Pyrel-Loader" "cp -a $work/new4/. $work/cp4/ && sync"
fi

if wanted 4w; then
  need random
  say "Case 4w: case 4 with the record warm"
  # The first start copies the files, the second compares them and records the
  # pairs once they are older than the record's margin; the runs then open none.
  make_suite "$work/prog4w" "$work/new4/" 1
  mkdir -p "$work/cp4w"
  use_cache case4w
  "$work/prog4w/Pyrel-Loader"
  let_data_age
  "$work/prog4w/Pyrel-Loader"
  measure case4w --warmup 1 --runs "$runs" --prepare sync "$work/prog4w/Pyrel-Loader" \
    "cp -a $work/new4/. $work/cp4w/ && sync"
fi

if wanted 5; then
  need gigabyte
  say "Case 5: first start into an empty program folder, 1,024 files, 1 GiB"
  make_suite "$work/prog5" "$work/new5/" 1
  use_cache case5
  measure case5 --warmup 1 --runs 5 --prepare "rm -f $work/prog5/*.bin $work/cp5/*.bin; mkdir -p $work/cp5; sync" \
    "$work/prog5/Pyrel-Loader" "cp -a $work/new5/. $work/cp5/ && sync" "cp -a $work/new5/. $work/cp5/"
  # The last plain copy's gigabyte would otherwise reach the disk during the
  # cases that follow.
  sync
fi

if wanted 6; then
  say "Case 6: updating off, 10,000 files in the program folder"
  make_suite "$work/prog6" "$work/new6/" 0
  use_cache case6
  $python -c '
import sys
for i in range(10000):
    open("%s/%05d.dat" % (sys.argv[1], i), "w").write("x\n")
' "$work/prog6"
  measure case6 --warmup 2 --runs "$runs" -N "$work/prog6/Pyrel-Loader" "ls -l $work/prog6"
fi

if wanted 7; then
  say "Case 7: updating off, program and ini only"
  make_suite "$work/prog7" "$work/new7/" 0
  use_cache case7
  # A static program that does nothing: what one process start costs by itself.
  printf 'int main(void) { return 0; }\n' > "$work/nothing.c"
  cc -O2 -static -o "$work/nothing" "$work/nothing.c"
  measure case7 --warmup 20 --runs $((runs * 20)) -N "$work/prog7/Pyrel-Loader" /bin/true "$work/nothing"
fi

if wanted 7e; then
  say "Case 7e: a start whose copy cannot land, its event sent against no log to send it to"
  mkdir -p "$work/new7e" "$work/prog7e/x.dll"
  echo new > "$work/new7e/x.dll"
  make_suite "$work/prog7e" "$work/new7e/" 1
  use_cache case7e
  # In a mount namespace of its own, as the system_log test: first with no
  # /dev/log, where the event is given up at its first call, then with a
  # socket that receives each one.
  unshare --mount --propagation private bash -c '
    . tests/own_dev_log.sh
    if [ -e /dev/log ]; then mount --bind /dev/null /dev/log || exit 1; fi
    hyperfine --style basic --export-json "$2/case7e-none.json" --warmup 20 --runs "$3" -N "$1"
    own_dev_log "$2/case7e.received" || exit 1
    hyperfine --style basic --export-json "$2/case7e-sent.json" --warmup 20 --runs "$3" -N "$1"
    kill $dev_log_receiver
  ' - "$work/prog7e/Pyrel-Loader" "$results" $((runs * 20))
fi

if wanted log; then
  need pairs
  say "The start log: cases 7 and 1w with the log written and with the log off"
  # The log is off where its name is taken by a folder: the append fails at
  # its open, and the start goes on as with a log that cannot be written.
  # Case 1w runs ten times as often as in its own row: the log's cost is far
  # less than that start's spread.
  make_suite "$work/prog-log" "$work/new-log/" 0
  # log_written on|off: fails unless the runs wrote the log, or wrote none.
  log_written() {
    local log=$cache/Pyrel-Loader/Pyrel-Loader.log
    if [ "$1" = on ]; then [ -f "$log" ] && [ -s "$log" ]; else [ -d "$log" ] && [ -z "$(ls -A "$log")" ]; fi ||
      { echo "the start log is not $1 in $cache" >&2; exit 1; }
  }
  for state in on off; do
    use_cache "log7-$state"
    [ "$state" = on ] || mkdir -p "$cache/Pyrel-Loader/Pyrel-Loader.log"
    measure "log7-$state" --warmup 20 --runs $((runs * 20)) -N "$work/prog-log/Pyrel-Loader"
    log_written "$state"
    use_cache "log1w-$state"
    "$work/prog1/Pyrel-Loader"
    [ "$state" = on ] || { rm "$cache/Pyrel-Loader/Pyrel-Loader.log" && mkdir "$cache/Pyrel-Loader/Pyrel-Loader.log"; }
    measure "log1w-$state" --warmup 2 --runs $((runs * 10)) -N "$work/prog1/Pyrel-Loader"
    log_written "$state"
  done
fi

if wanted 8; then
  need versioned
  say "Case 8: peak resident memory, 10 against 10,000 files in each folder"
  for count in 10 10000; do
    fill_versioned "$work/new8-$count" "$count"
    make_suite "$work/prog8-$count" "$work/new8-$count/" 1
    cp -al "$work/new8-$count/." "$work/prog8-$count/"
  done
  let_data_age
  for count in 10 10000; do
    # The first run writes the record, the others read it.
    use_cache "case8-$count"
    for _ in 1 2 3; do
      /usr/bin/time -f %M -a -o "$results/case8-$count.rss" "$work/prog8-$count/Pyrel-Loader"
    done
  done
fi

if wanted 9; then
  say "Case 9: the Windows executable"
  stat -c %s "$launcher_exe" > "$results/case9.size"
  x86_64-w64-mingw32-objdump -p "$launcher_exe" | sed -n 's/^\s*DLL Name: //p' > "$results/case9.dlls"
fi

if wanted 10; then
  need pairs
  say "Case 10: case 1 over a share that answers each request 0.5 ms late, no record and record warm"
  mount_share "$work/new1" -s
  make_suite "$work/prog10" "$work/share/" 1
  cp -al "$work/new1/." "$work/prog10/"
  mkdir -p "$work/rsync10"
  cp -al "$work/new1/." "$work/rsync10/"
  let_data_age
  use_cache case10
  count_requests case10 "$work/prog10/Pyrel-Loader"
  count_requests case10-warm "$work/prog10/Pyrel-Loader"
  count_requests case10-rsync rsync -a "$work/share/" "$work/rsync10/"
  measure case10 --runs 3 -N --prepare "$forget" --prepare true --prepare true \
    -n "launcher, no record" "$work/prog10/Pyrel-Loader" \
    -n "launcher, record warm" "$work/prog10/Pyrel-Loader" \
    -n "rsync -a" "rsync -a $work/share/ $work/rsync10/"
  stop_slow_share "$work/share"
fi

if wanted fleet; then
  need versioned
  say "Fleet: 20 launchers started at once against the same share, record warm"
  # Twenty workstations, each with its own program folder and user and 500
  # versioned files: one script starts every launcher and ends when the last
  # has started its program, the other does the same with rsync. The share
  # counts the requests of the timed runs. Before them each launcher writes
  # its record over the same mount, since a record trusts a file only on the
  # device it saw it on.
  fill_versioned "$work/new-fleet" 500
  mount_share "$work/new-fleet" -s
  for i in $(seq 20); do
    make_suite "$work/fleet/$i" "$work/share/" 1
    cp -al "$work/new-fleet/." "$work/fleet/$i/"
    mkdir -p "$work/fleet-rsync/$i"
    cp -al "$work/new-fleet/." "$work/fleet-rsync/$i/"
    use_cache "fleet-$i"
    echo "XDG_CACHE_HOME=$cache $work/fleet/$i/Pyrel-Loader &" >> "$work/fleet-launchers"
    echo "rsync -a $work/share/ $work/fleet-rsync/$i/ &" >> "$work/fleet-rsyncs"
  done
  echo wait | tee -a "$work/fleet-launchers" >> "$work/fleet-rsyncs"
  let_data_age
  bash "$work/fleet-launchers"
  count_requests fleet measure fleet --runs 3 -N "bash $work/fleet-launchers"
  measure fleet-rsync --runs 3 -N "bash $work/fleet-rsyncs"
  stop_slow_share "$work/share"
fi

if wanted 12; then
  need random
  say "Case 12: case 4w over a share that answers each request 0.5 ms late, record warm"
  mount_share "$work/new4" -s
  make_suite "$work/prog12" "$work/share/" 1
  mkdir -p "$work/rsync12"
  rsync -a "$work/share/" "$work/rsync12/"
  use_cache case12
  "$work/prog12/Pyrel-Loader"
  let_data_age
  "$work/prog12/Pyrel-Loader"
  count_requests case12 "$work/prog12/Pyrel-Loader"
  count_requests case12-rsync rsync -a "$work/share/" "$work/rsync12/"
  measure case12 --warmup 1 --runs "$runs" -N "$work/prog12/Pyrel-Loader" \
    "rsync -a $work/share/ $work/rsync12/"
  stop_slow_share "$work/share"
fi

# timed NAME COMMAND...: COMMAND's seconds into NAME.seconds.
timed() {
  local name=$1 since
  shift
  since=$(date +%s.%N)
  "$@"
  echo "$(date +%s.%N) - $since" | bc > "$results/$name.seconds"
}

if wanted release; then
  say "Release: 100 files of 8 MiB without a version over the share 0.5 ms late, the start after the copy, and two starts 1 s apart"
  # By the same user and by another, whose record of versions is their own.
  mkdir -p "$work/newrel"
  for i in $(seq -w 100); do head -c $((8 << 20)) /dev/urandom > "$work/newrel/data$i.bin"; done
  let_data_age
  mount_share "$work/newrel"
  make_suite "$work/progrel" "$work/share/" 1
  use_cache release
  count_requests release-copy timed release-copy "$work/progrel/Pyrel-Loader"
  count_requests release-after timed release-after "$work/progrel/Pyrel-Loader"
  XDG_CACHE_HOME=$work/cache/release-other count_requests release-other \
    timed release-other "$work/progrel/Pyrel-Loader"
  mkdir -p "$work/rsyncrel"
  rsync -a "$work/share/" "$work/rsyncrel/"
  count_requests release-rsync timed release-rsync rsync -a "$work/share/" "$work/rsyncrel/"
  for second in a b; do
    rm -rf "$work/progrel2" "$work/cache/rel2-a" "$work/cache/rel2-b"
    make_suite "$work/progrel2" "$work/share/" 1
    count_requests "release-two-$second" bash -c "XDG_CACHE_HOME=$work/cache/rel2-a $work/progrel2/Pyrel-Loader &
      sleep 1; XDG_CACHE_HOME=$work/cache/rel2-$second $work/progrel2/Pyrel-Loader; wait"
  done
  stop_slow_share "$work/share"
fi

# The cases 10c and 13 model a share that serves several requests at once, as
# an SMB server does: the same delay, no -s.

if wanted 10c; then
  need pairs
  say "Case 10c: case 10 with no record over a share that serves requests concurrently"
  mount_share "$work/new1"
  make_suite "$work/prog10c" "$work/share/" 1
  cp -al "$work/new1/." "$work/prog10c/"
  mkdir -p "$work/rsync10c"
  cp -al "$work/new1/." "$work/rsync10c/"
  let_data_age
  use_cache case10c
  measure case10c --warmup 1 --runs 3 -N --prepare "$forget" --prepare true \
    -n "launcher, no record" "$work/prog10c/Pyrel-Loader" \
    -n "rsync -a" "rsync -a $work/share/ $work/rsync10c/"
  stop_slow_share "$work/share"
fi

if wanted 13; then
  need random
  say "Case 13: first start, 500 files of 1 MiB, over a share that serves requests concurrently"
  # Against eight copies at once, robocopy's /MT default, and one.
  mount_share "$work/new4"
  make_suite "$work/prog13" "$work/share/" 1
  use_cache case13
  mkdir -p "$work/cp13"
  count_requests case13 "$work/prog13/Pyrel-Loader"
  count_requests case13-cp bash -c "cd $work/share && ls | xargs -P 8 -n 63 cp -a -t $work/cp13/"
  measure case13 --warmup 1 --runs 3 \
    --prepare "bash -c 'rm -rf $cache $work/prog13/*.bin $work/cp13 && mkdir $cache $work/cp13 && sync'" \
    -n "launcher" "$work/prog13/Pyrel-Loader" \
    -n "8 parallel cp -a, then sync" "cd $work/share && ls | xargs -P 8 -n 63 cp -a -t $work/cp13/ && sync" \
    -n "cp -a, then sync" "cp -a $work/share/. $work/cp13/ && sync"
  stop_slow_share "$work/share"
fi

if wanted slowlink; then
  say "Slow link: one newer program file over a share whose every request takes 0.1, 0.5 or 1 s"
  # A branch office: a warm program folder, one file of the release newer. The
  # share serves several requests at once, as an SMB server does. Each start
  # runs once: at 1 s a request one takes tens of seconds.
  mkdir -p "$work/slow-release"
  cp "$fixtures/probe-10.2.0.315.exe" "$work/slow-release/app.dll"
  for delay in 0.1 0.5 1; do
    SLOW_SHARE_DELAY=$delay mount_share "$work/slow-release"
    folder=$work/slow-$delay
    make_suite "$folder" "$work/share/" 1
    cp "$fixtures/probe-5.0.1.0.exe" "$folder/app.dll"
    # The fixture's own time: rsync compares whole seconds, and a file copied
    # within the release's second would look the same to it.
    mkdir -p "$work/slow-rsync-$delay"
    cp -a "$fixtures/probe-5.0.1.0.exe" "$work/slow-rsync-$delay/app.dll"
    let_data_age
    use_cache "slow-$delay"
    # The copy; then a warm start, which finds nothing to do; then one with no
    # record, which reads both versions again and finds them equal.
    count_requests "slow-$delay-copy" timed "slow-$delay-copy" "$folder/Pyrel-Loader"
    let_data_age
    "$folder/Pyrel-Loader"
    count_requests "slow-$delay-warm" timed "slow-$delay-warm" "$folder/Pyrel-Loader"
    forget_record
    count_requests "slow-$delay-read" timed "slow-$delay-read" "$folder/Pyrel-Loader"
    count_requests "slow-$delay-rsync" timed "slow-$delay-rsync" \
      rsync -a "$work/share/" "$work/slow-rsync-$delay/"
    grep -h "did-not-answer" "$cache/Pyrel-Loader/Pyrel-Loader.log" > "$results/slow-$delay.silent" || true
    stop_slow_share "$work/share"
  done
fi

if wanted 11; then
  need pairs random wine_start
  say "Case 11: cases 1 and 4 with the Windows build under Wine, case 1 with no record and record warm"
  use_cache case11
  for case in 1 4; do
    make_windows_suite "$work/wine$case" "$(winepath -w "$work/new$case/")"
    [ "$case" = 1 ] && cp -al "$work/new1/." "$work/wine1/"
  done
  let_data_age
  measure case11 --warmup 1 --runs 5 \
    --prepare "bash -c 'sync && rm -rf $cache && mkdir $cache'" --prepare sync --prepare sync \
    -n "case 1, no record" "wine $work/wine1/Pyrel-Loader.exe" \
    -n "case 1, record warm" "wine $work/wine1/Pyrel-Loader.exe" \
    -n "case 4" "wine $work/wine4/Pyrel-Loader.exe"
  # The same starts on the Linux build, in this case's own order.
  use_cache case11-linux
  make_suite "$work/linux4" "$work/new4/" 1
  measure case11-linux --warmup 1 --runs 5 --prepare "$forget" --prepare sync \
    -n "case 1, no record" "$work/prog1/Pyrel-Loader" -n "case 4" "$work/linux4/Pyrel-Loader"
fi

if wanted frozen; then
  need wine
  say "Frozen share: the server stops answering at the existence test, both builds"
  # A program folder up to date and its record warm, as on a morning the
  # server hangs: the server stops itself at the launcher's first request to
  # it, the existence test of the new-version folder, and answers nothing more
  # until the start is timed. Each start is timed from the launcher's start
  # until the program has written its started.log, with the share answering
  # and frozen. A frozen start's launcher waits on for its stuck request, and
  # ends once the server is let go.
  stall_limit=$(sed -n 's/.*kFirstStallLimit{\([0-9]*\)}.*/\1/p' src/updater/share_requests.h)
  echo "$stall_limit" > "$results/frozen.limit"
  mkdir -p "$work/frozen-release"
  cp "$fixtures/probe-10.2.0.315.exe" "$work/frozen-release/app.dll"
  make_suite "$work/frozen-linux" "$work/share/" 1
  printf '#!/bin/sh\necho started > started.log\n' > "$work/frozen-linux/Vestinel.exe"
  share=$work/share/
  make_windows_suite "$work/frozen-windows" "Z:${share//\//\\}"
  for build in linux windows; do
    cp -a "$work/frozen-release/app.dll" "$work/frozen-$build/"
  done
  let_data_age
  # time_to_start FILE FOLDER COMMAND...: starts COMMAND, as started_pid, and
  # adds to FILE the seconds until the program in FOLDER has started, 60 at
  # most.
  time_to_start() {
    local file=$1 folder=$2 since
    shift 2
    rm -f "$folder/started.log"
    since=$(date +%s.%N)
    (cd / && exec "$@" > /dev/null 2>&1) &
    started_pid=$!
    for _ in $(seq 6000); do
      [ -s "$folder/started.log" ] && break
      sleep 0.01
    done
    echo "$(date +%s.%N) - $since" | bc >> "$file"
  }
  for build in linux windows; do
    folder=$work/frozen-$build
    start=("$folder/Pyrel-Loader")
    [ "$build" = linux ] || start=(env -u DISPLAY -u WAYLAND_DISPLAY wine "$folder/Pyrel-Loader.exe")
    use_cache "frozen-$build"
    # The first start with the share answering writes the record the others
    # start from.
    mount_share "$work/frozen-release" -s
    for run in 0 1 2 3 4 5; do
      file=$results/frozen-$build-answering.times
      [ "$run" != 0 ] || file=/dev/null
      time_to_start "$file" "$folder" "${start[@]}"
      wait "$started_pid"
    done
    stop_slow_share "$work/share"
    for _ in 1 2 3 4 5; do
      SLOW_SHARE_FREEZE=getattr:/ mount_share "$work/frozen-release" -s
      time_to_start "$results/frozen-$build.times" "$folder" "${start[@]}"
      # A share that never stopped would time an ordinary start.
      [ "$(cut -d' ' -f3 "/proc/$slow_share_pid/stat")" = T ] || { echo "the share did not stop" >&2; exit 1; }
      kill -CONT "$slow_share_pid"
      wait "$started_pid" || true
      stop_slow_share "$work/share"
      # A start that gave up leaves the next one a longer wait: every run here
      # is the first morning the server hangs.
      find "$cache" -name '*.wait' -delete
    done
  done
fi

if wanted smb; then
  need pairs wine_start
  say "Cases 1 and 10 over a Samba share, both builds, no record and record warm"
  # The project's own Samba server on loopback, on a port and in a folder of the
  # benchmark's own, read through an smbnetfs mount by the Linux build and as
  # \\HOST\suite by the Windows build under Wine: case 1 reads it directly, case
  # 10 through the proxy that holds every chunk 0.25 ms each way. The proxy
  # counts the requests of the timed runs, so they are counted on the delayed
  # path; the direct one sends the same.
  smb 4470 0 server up > /dev/null
  cp -al "$work/new1/." "$(smb 4470 0 server export)/"
  smb 4470 0.25 slow up > /dev/null
  # smb_measure NAME OPTION...: measure NAME, with the requests the timed runs
  # send the delayed share.
  smb_measure() {
    local name=$1 before
    shift
    before=$(smb 4470 0.25 slow requests)
    measure "$name" "$@"
    echo "requests $(($(smb 4470 0.25 slow requests) - before))" > "$results/$name.requests"
  }
  for kind in direct delayed; do
    if [ "$kind" = direct ]; then delay=0 host=server; else delay=0.25 host=slow; fi
    share=$(smb 4470 "$delay" "$host" path)
    folder=$work/smb-linux-$kind
    make_suite "$folder" "$share/" 1
    cp -al "$work/new1/." "$folder/"
    mkdir -p "$work/rsync-smb-$kind"
    cp -al "$work/new1/." "$work/rsync-smb-$kind/"
    let_data_age
    use_cache "smb-linux-$kind"
    smb_measure "smb-linux-$kind" --runs 3 -N --prepare "$forget" "$folder/Pyrel-Loader"
    smb_measure "smb-linux-$kind-warm" --runs 3 -N "$folder/Pyrel-Loader"
    smb_measure "smb-rsync-$kind" --runs 3 -N "rsync -a $share/ $work/rsync-smb-$kind/"

    folder=$work/smb-windows-$kind
    make_windows_suite "$folder" "\\\\$host\\suite\\"
    cp -al "$work/new1/." "$folder/"
    let_data_age
    use_cache "smb-windows-$kind"
    # Wine asks the share many times a file, so that one start with no record
    # takes half a minute over the delayed path: two runs, the last writing
    # the record the warm runs start from.
    smb_measure "smb-windows-$kind" --runs 2 -N --prepare "$forget" "wine $folder/Pyrel-Loader.exe"
    smb_measure "smb-windows-$kind-warm" --runs 3 -N "wine $folder/Pyrel-Loader.exe"
  done
  smb 4470 0.25 slow down
fi

if wanted fleetreport; then
  say "The fleet report over 500 status files, local and over a Samba share"
  # One status file from a real start, made into 500 workstations' (one in ten
  # with a problem), read by Pyrel-Check --fleet against cat reading the same
  # files, on the local disk and through the smbnetfs mount of a Samba server
  # of the report's own.
  mkdir -p "$work/status-new/Pyrel-Status"
  make_suite "$work/status-prog" "$work/status-new/" 1
  use_cache status
  "$work/status-prog/Pyrel-Loader"
  $python - "$work/status-new/Pyrel-Status" << 'EOF'
import os, sys
folder = sys.argv[1]
(sample,) = os.listdir(folder)
text = open(os.path.join(folder, sample)).read()
os.remove(os.path.join(folder, sample))
machine = next(l.split(" ", 1)[1] for l in text.splitlines() if l.startswith("machine "))
for i in range(500):
    name = "WS-%03d" % i
    body = text.replace("machine " + machine + "\n", "machine " + name + "\n")
    if i % 10 == 0:
        body += "problem in-use Report.dll\n"
    open(os.path.join(folder, name + sample[len(machine):]), "w").write(body)
EOF
  smb 4474 0 fleet up > /dev/null
  cp -a "$work/status-new/Pyrel-Status" "$(smb 4474 0 fleet export)/"
  for place in local smb; do
    folder=$work/status-new/Pyrel-Status
    [ "$place" = local ] || folder=$(smb 4474 0 fleet path)/Pyrel-Status
    # A report that read fewer would time less work.
    read_count=$("$check" --fleet --json "$folder" | $python -c 'import json, sys; print(len(json.load(sys.stdin)["workstations"]))') || true
    [ "$read_count" = 500 ] || { echo "the fleet report read $read_count status files of 500" >&2; exit 1; }
    measure "fleetreport-$place" --warmup 1 --runs "$runs" -i \
      -n "Pyrel-Check --fleet" "$check --fleet $folder > /dev/null" \
      -n "cat" "cat $folder/*.status > /dev/null"
  done
  smb 4474 0 fleet down
fi

if wanted window; then
  say "Window: from the click to the progress window, a long start, both builds"
  bash bench/window.sh "$results"
fi

say "Report"
echo "$(($(date +%s) - began)) $load_before $(cut -d' ' -f1-3 /proc/loadavg)" > "$results/run.facts"
mkdir -p docs
# Kept for a rerun of report.py alone.
rm -rf build/linux/bench-results
cp -r "$results" build/linux/bench-results
if [ -z "$cases" ]; then
  $python bench/report.py "$results" > docs/performance.md
  cat docs/performance.md
else
  $python bench/report.py "$results" partial > build/linux/bench-results/performance.md
  cat build/linux/bench-results/performance.md
fi
