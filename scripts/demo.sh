#!/usr/bin/env bash
# The launcher at work on a sample suite folder: first what Pyrel-Check says
# the start will do and why, then the start itself, the folder it leaves, the
# entry it adds to its log and the fleet report of the status it left.
# The Windows build under Wine (the users' platform), then the native Linux
# build on the same sample.
set -eu
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
for preset in windows linux; do
  cmake --preset "$preset" > /dev/null
  cmake --build --preset "$preset" --target Pyrel-Loader Pyrel-Check fixtures > /dev/null
done
. scripts/wine-env.sh

fixtures=build/windows/tests/fixtures
sample=$(mktemp -d)
trap 'chmod -R u+w "$sample"; rm -rf "$sample"' EXIT
# The Linux build keeps its log in a cache folder of the demonstration's own.
export XDG_CACHE_HOME=$sample/cache

# What a file of the sample is: the HIS build (by the bytes of the one on the
# share), a sample build (by the fixture it was copied from), else its first
# line of text, or its size.
describe() {
  local file=$1 his_build=$2
  if [ "${file##*/}" = started.log ]; then
    echo "the sample program's own"
    return
  fi
  if cmp -s "$file" "$his_build"; then
    echo "the HIS build"
    return
  fi
  for fixture in "$fixtures"/probe-*.exe; do
    cmp -s "$file" "$fixture" || continue
    case ${fixture##*/probe-} in
      unversioned.exe) echo "no version" ;;
      1.0.0.0.exe) echo "version 1.0.0.0, build A" ;;
      1.0.0.0-b.exe) echo "version 1.0.0.0, build B" ;;
      *) local name=${fixture##*/probe-} && echo "version ${name%.exe}" ;;
    esac
    return
  done
  if grep -Iq . "$file"; then
    local line
    line=$(grep -v '^#!' "$file" | head -n 1 | tr -d '\r' | sed 's/^# //')
    [ ${#line} -le 30 ] || line="${line:0:27}..."
    echo "\"$line\""
  else
    echo "$(($(wc -c < "$file") / 1024)) KiB"
  fi
}

# Why the start left each file of the sample's program folder as it is.
why() {
  case $1 in
    HIS.config) echo "came in: missing here; with no version, each updating start copies it" ;;
    Pyrel-Loader*) echo "the launcher itself; the share holds none to replace it" ;;
    Reports.dll) echo "kept: the share's build B has the same version, so it is left alone" ;;
    Vestinel.exe) echo "the HIS swap (HIS.config: HIS_CODES=1) put Vestinel-HIS.exe here" ;;
    Vestinel.ini) echo "as it was: an ini file keeps its read-only flag and is never copied" ;;
    readme.txt) echo "the share's: with no version, a document is copied at each updating start" ;;
    started.log) echo "the sample program writes a line here when it starts (below)" ;;
  esac
}

# |1|'s files: name, writable or read-only, what it is, and with |3| set,
# why the start left it so. |2| is the HIS build on the share.
show_folder() {
  local folder=$1 his_build=$2 why=${3:-}
  for file in "$folder"/*; do
    [ -f "$file" ] || continue
    local mode=writable name=${file##*/}
    stat -c %A "$file" | grep -q '^..w' || mode=read-only
    local what
    what=$(describe "$file" "$his_build")
    [ -z "$why" ] || what=$(printf '%-26s %s' "$what" "$(why "$name")")
    printf '    %-17s %-9s %s\n' "$name" "$mode" "$what"
  done
}

# A program folder for Vestinel.exe and a shared new-version folder.
make_sample() {
  local root=$1 native_shared=$2
  local suite=$root/Suite/Vestinel shared=$root/Shared/New
  mkdir -p "$suite" "$shared/Pyrel-Status"
  cp "$fixtures/probe-5.0.1.0.exe" "$suite/Vestinel.exe"
  cp "$fixtures/probe-1.0.0.0.exe" "$suite/Reports.dll"
  printf '[NewVersions]\r\nDownloadNewVer=1\r\nNewVerPath=%s\r\n' "$native_shared" > "$suite/Vestinel.ini"
  echo "old notes" > "$suite/readme.txt"
  chmod a-w "$suite/Vestinel.exe" "$suite/readme.txt" "$suite/Vestinel.ini"

  cp "$fixtures/probe-10.2.0.315.exe" "$shared/Vestinel.exe"
  cp "$fixtures/probe-1.0.0.0-b.exe" "$shared/Reports.dll"
  cp "$fixtures/probe-unversioned.exe" "$shared/Vestinel-HIS.exe"
  printf '[HIS]\r\nHIS_CODES=1\r\n' > "$shared/HIS.config"
  echo "new notes" > "$shared/readme.txt"
  echo "archive" > "$shared/Backup.zip"
  echo "[NewVersions]" > "$shared/Vestinel.ini"
}

# The check's report, indented (it ends with its own exit status); Wine's
# output goes through a file.
show_check() {
  local platform=$1 checker=$2 suite=$3 report=$sample/check-report
  if [ "$platform" = windows ]; then
    env -u DISPLAY -u WAYLAND_DISPLAY wine "$checker" "$(winepath -w "$suite")" > "$report" || true
  else
    "$checker" "$suite" > "$report" || true
  fi
  tr -d '\r' < "$report" | sed 's/^/    /'
}

# Pyrel-Check with |3...|, its report indented.
show_fleet() {
  local platform=$1 checker=$2 report=$sample/fleet-report
  shift 2
  if [ "$platform" = windows ]; then
    env -u DISPLAY -u WAYLAND_DISPLAY wine "$checker" "$@" > "$report" || true
  else
    "$checker" "$@" > "$report" || true
  fi
  tr -d '\r' < "$report" | sed 's/^/    /'
}

# The last entry of a start log: from its last first line on.
show_last_entry() {
  awk '/^[0-9-]+ [0-9:.]+ [-+][0-9]+ \[[0-9]+\] start / { entry = "" } { entry = entry "    " $0 "\n" }
       END { printf "%s", entry }' "$1"
}

run_demo() {
  local platform=$1 launcher=$2 checker=$3
  local root=$sample/$platform
  mkdir -p "$root/Shared/New"
  local native_shared=$root/Shared/New
  [ "$platform" = windows ] && native_shared=$(winepath -w "$native_shared")
  make_sample "$root" "$native_shared"
  local suite=$root/Suite/Vestinel shared=$root/Shared/New
  cp "$launcher" "$suite/"
  if [ "$platform" = linux ]; then
    # The Linux build starts executables itself; the sample program is a
    # Windows program, so a small script stands in for each build and
    # writes the line the Windows one writes.
    for build in "$suite/Vestinel.exe:ordinary" "$shared/Vestinel-HIS.exe:HIS"; do
      local file=${build%:*}
      chmod u+w "$file"
      printf '#!/bin/sh\n# stand-in for the %s build\nprintf "%%s\\t%%s\\n" "$0" "$#" >> started.log\n' \
        "${build##*:}" > "$file"
      chmod 755 "$file"
    done
  fi

  echo "== $platform: $(basename "$launcher") in $suite"
  echo "  Vestinel.ini: DownloadNewVer=1, NewVerPath=$native_shared"
  local his_build=$shared/Vestinel-HIS.exe
  echo "  new-version folder:"
  show_folder "$shared" "$his_build"
  echo "  program folder before the start:"
  show_folder "$suite" "$his_build"
  echo "  what the start will do, by Pyrel-Check:"
  show_check "$platform" "$checker" "$suite"
  if [ "$platform" = windows ]; then
    (cd "$suite" && env -u DISPLAY -u WAYLAND_DISPLAY wine "$suite/Pyrel-Loader.exe")
  else
    "$suite/Pyrel-Loader"
  fi
  echo "  launcher exit code: $?"
  for _ in $(seq 100); do [ -s "$suite/started.log" ] && break; sleep 0.1; done
  echo "  program folder after the start, and why:"
  show_folder "$suite" "$his_build" why
  echo "  the sample program's line in started.log (the path it was started from, the arguments it got):"
  if [ -s "$suite/started.log" ]; then
    awk -F '\t' '{ printf "    %s, %s\n", $1, $2 == 0 ? "no arguments" : $2 " arguments" }' \
      "$suite/started.log"
  else
    echo "    nothing: the program did not start"
  fi
  local log=$XDG_CACHE_HOME/Pyrel-Loader/Pyrel-Loader.log status_folder=$shared/Pyrel-Status
  if [ "$platform" = windows ]; then
    log=${WINEPREFIX:-$HOME/.wine}/drive_c/users/$(id -un)/AppData/Local/Pyrel-Loader/Pyrel-Loader.log
    status_folder=$(winepath -w "$status_folder")
  fi
  echo "  the start's entry in its log ($log):"
  show_last_entry "$log"
  echo "  the fleet report of the status folder, by Pyrel-Check --fleet:"
  show_fleet "$platform" "$checker" --fleet "$status_folder"
  echo
}

run_demo windows build/windows/Pyrel-Loader.exe build/windows/Pyrel-Check.exe
run_demo linux build/linux/Pyrel-Loader build/linux/Pyrel-Check
echo "Each updating start does the same again while the share holds these files: the"
echo "documents and HIS.config come in again, and the HIS build is copied in and swapped"
echo "into Vestinel.exe's place again, since the swap used up its own name."
