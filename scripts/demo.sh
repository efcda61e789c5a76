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

# Which sample build a file is, by its bytes.
describe() {
  local file=$1
  for fixture in "$fixtures"/probe-*.exe; do
    if cmp -s "$file" "$fixture"; then
      local name=${fixture##*/probe-}
      echo "build ${name%.exe}"
      return
    fi
  done
  if grep -Iq . "$file"; then echo "\"$(head -n 1 "$file")\""; else echo "$(wc -c < "$file") bytes"; fi
}

show_folder() {
  local folder=$1
  for file in "$folder"/*; do
    [ -f "$file" ] || continue
    local mode=writable
    stat -c %A "$file" | grep -q '^..w' || mode=read-only
    printf '    %-22s %-9s %s\n' "${file##*/}" "$mode" "$(describe "$file")"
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
    # Windows program, so a small script stands in for it.
    for file in "$suite/Vestinel.exe" "$shared/Vestinel-HIS.exe"; do
      chmod u+w "$file"
      printf '#!/bin/sh\necho "%s started in $(pwd)" >> started.log\n' "${file##*/}" > "$file"
      chmod 755 "$file"
    done
  fi

  echo "== $platform: $(basename "$launcher") in $suite"
  echo "  Vestinel.ini: DownloadNewVer=1, NewVerPath=$native_shared"
  echo "  new-version folder:"
  show_folder "$shared"
  echo "  program folder before the start:"
  show_folder "$suite"
  echo "  what the start will do, by Pyrel-Check:"
  show_check "$platform" "$checker" "$suite"
  if [ "$platform" = windows ]; then
    (cd "$suite" && env -u DISPLAY -u WAYLAND_DISPLAY wine "$suite/Pyrel-Loader.exe")
  else
    "$suite/Pyrel-Loader"
  fi
  echo "  launcher exit code: $?"
  for _ in $(seq 100); do [ -s "$suite/started.log" ] && break; sleep 0.1; done
  echo "  program folder after the start:"
  show_folder "$suite"
  echo "  started: $(cat "$suite/started.log" 2> /dev/null || echo nothing)"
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
echo "Vestinel.exe now holds the HIS build; Reports.dll kept its own build of the same"
echo "version; readme.txt and HIS.config came in; Backup.zip and Vestinel.ini did not."
