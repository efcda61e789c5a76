# Sourced by the scripts that run the built programs: how a program is run on
# $platform (Wine for the Windows build), how a folder is named to it, and a
# suite program that leaves "started.log" in its current folder when started
# (the probe built for Windows, a script on Linux). Needs platform, launcher,
# fixtures and here.
if [ "$platform" = windows ]; then
  export WINEPREFIX="${WINEPREFIX:-$(dirname "$launcher")/wineprefix}" WINEDEBUG=-all
  launcher_name=Pyrel-Loader.exe
  runner=("$here/../scripts/wine-run.sh")
  native_path() { winepath -w "$1" 2>/dev/null; }
else
  launcher_name=Pyrel-Loader
  runner=()
  native_path() { echo "$1"; }
fi

make_program() {
  local path=$1 source=${2:-$fixtures/probe-5.0.1.0.exe}
  if [ "$platform" = windows ]; then
    cp "$source" "$path"
  else
    printf '#!/bin/sh\necho "$0\t$#" >> started.log\n# %s\n' "$(basename "$source")" > "$path"
    chmod 755 "$path"
  fi
}
