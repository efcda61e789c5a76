# Sourced by the scripts that start the built launcher as a user starts it:
# the platform's runner and path form, program stand-ins and file tests.
# Expects platform, launcher and fixtures set; sets work, a temporary folder
# removed on exit, and shared_root, where the new-version folders go; sources
# checks.sh.
tests_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Digits only: a random name could hold a program's folder keyword.
work=/tmp/pyrel-test-$$
mkdir -p "$work"
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
. "$tests_dir/checks.sh"

same() { cmp -s "$1" "$2"; }
absent() { [ ! -e "$1" ] && [ ! -L "$1" ]; }
# The owner's write permission, which root's own access would hide.
writable() { stat -c %A "$1" | grep -q '^..w'; }
read_only() { ! writable "$1"; }
contains() { grep -qF -- "$2" "$1"; }
no_copy_left() { ! ls -A "$1" | grep -qF 'Pyrel-Loader-copy'; }
no_launcher_aside() { ! ls -A "$1" | grep -qF 'Pyrel-Loader-old'; }

# A build of the launcher that the copy rule takes for another: on Windows
# the same program with file version 10.2.0.315 written into its version
# resource; on Linux, which has none, the same program with a line appended.
make_newer_launcher() {
  if [ "$platform" = windows ]; then
    /usr/bin/python3 -c '
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.find(struct.pack("<I", 0xFEEF04BD))
assert at > 0, "no fixed file version"
data[at + 8:at + 16] = struct.pack("<II", 10 << 16 | 2, 315)
open(sys.argv[2], "wb").write(data)
' "$launcher" "$1"
  else
    { cat "$launcher"; printf '\n# a newer build\n'; } > "$1"
    chmod 755 "$1"
    if on_share && [ "$(native_path "$1")" != "$1" ]; then chmod 755 "$(through_share "$1")"; fi
  fi
}

# The launcher keeps its record of versions in the user's cache folder: the
# test's own, never the machine's home. Wine gives a program the local
# application-data folder of the prefix's profile whatever the environment
# says, so there it lies in the prefix.
export XDG_CACHE_HOME=$work/cache

# Everything the runs so far left but the user's cache folder, for a run
# that uses the same names again.
clear_work() {
  find "$work" -mindepth 1 -maxdepth 1 ! -name cache -exec rm -rf {} +
}

# New-version folders lie on an SMB share when the test runs under
# with_smb_share.sh: written locally into the export, read by the launcher
# through the share (native_path names them so).
shared_root=$work
on_share() { [ -n "${PYREL_SMB_EXPORT:-}" ]; }
if on_share; then
  shared_root=$PYREL_SMB_EXPORT/pyrel-test-$$
  mkdir -p "$shared_root"
fi
# |1| under the export as this machine reaches it through the share.
through_share() { echo "$PYREL_SMB_PATH${1#"$PYREL_SMB_EXPORT"}"; }
# |1| under the export as the launcher reaches it through the share.
share_path() {
  local rest=${1#"$PYREL_SMB_EXPORT"}
  if [ "$platform" = windows ]; then
    echo "$PYREL_SMB_UNC${rest//\//\\}"
  else
    through_share "$1"
  fi
}

if [ "$platform" = windows ]; then
  export WINEPREFIX="${WINEPREFIX:-$(dirname "$launcher")/wineprefix}" WINEDEBUG=-all
  cache_folder=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Pyrel-Loader
  launcher_name=Pyrel-Loader.exe
  runner=("$tests_dir/../scripts/wine-run.sh")
  # Wine's drive Z: is the root folder; spelt out here, since starting
  # winepath costs as much as starting the launcher.
  local_path() {
    local path=$1
    echo "Z:${path//\//\\}"
  }
else
  cache_folder=$XDG_CACHE_HOME/Pyrel-Loader
  launcher_name=Pyrel-Loader
  runner=()
  local_path() { echo "$1"; }
fi
# A path as the launcher names it.
native_path() {
  if on_share && [ "${1#"$PYREL_SMB_EXPORT"}" != "$1" ]; then
    share_path "$1"
  else
    local_path "$1"
  fi
}

# A program that leaves "started.log" in its current folder when started:
# the probe built for Windows, a script on Linux.
make_program() {
  local path=$1 source=${2:-$fixtures/probe-5.0.1.0.exe}
  if [ "$platform" = windows ]; then
    cp "$source" "$path"
  else
    printf '#!/bin/sh\necho "$0\t$#" >> started.log\n# %s\n' "$(basename "$source")" > "$path"
    chmod 755 "$path"
    # Modes made on the server do not show through the share: the owner's
    # execute bit stands for the archive attribute there, set through it.
    if on_share && [ "$(native_path "$path")" != "$path" ]; then chmod 755 "$(through_share "$path")"; fi
  fi
}

# Wine now and then ends with status 1 before the program it was asked to
# start has run: under strace, the loader exits before it has even reached
# the Wine server, with nothing written (in about one run of
# check_agreement.sh over a share in 200, eight side by side). The check
# always writes a report or a line on standard error, and the launcher always
# ends with status 0, so such a run is told apart; it is said and made again.
#
#   run_program FOLDER OUT ERR PROGRAM [ARGUMENT...]   run from FOLDER
run_program() {
  local folder=$1 out=$2 err=$3 status
  shift 3
  (cd "$folder" && timeout 120 "${runner[@]}" "$@" > "$out" 2> "$err")
  status=$?
  [ "$platform" = windows ] && [ $status -eq 1 ] && [ ! -s "$out" ] && [ ! -s "$err" ] ||
    return $status
  echo "  Wine ended ${1##*/} before it ran (status 1, no output); made again"
  (cd "$folder" && timeout 120 "${runner[@]}" "$@" > "$out" 2> "$err")
}

# Starts the launcher in |folder| with arguments it must ignore; its standard
# output and error go to folder/../stdout and folder/../stderr.
run_launcher() {
  local folder=$1
  cp "$launcher" "$folder/$launcher_name"
  run_program / "$folder/../stdout" "$folder/../stderr" "$folder/$launcher_name" --ignored "two words"
}

# The record of versions a start left for the program folder |1|: the one
# that names the folder inside.
record_of() {
  grep -lF "$(native_path "$1")" "$cache_folder"/versions-*.bin 2> /dev/null | head -1
}

wait_for_start() {
  for _ in $(seq 200); do
    [ -s "$1/started.log" ] && return 0
    sleep 0.1
  done
  return 1
}

# The program was started in its folder, without arguments, |2| times.
started_cleanly() {
  local times=${2:-1}
  wait_for_start "$1" || return 1
  for _ in $(seq 20); do
    [ "$(wc -l < "$1/started.log")" -ge "$times" ] && break
    sleep 0.1
  done
  [ "$(wc -l < "$1/started.log")" -eq "$times" ] && [ "$(cut -f2 "$1/started.log" | sort -u)" = 0 ]
}
