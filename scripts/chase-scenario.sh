#!/usr/bin/env bash
# Chases a rare fault of one end-to-end scenario of the Windows build under
# load: AT_ONCE runs of tests/end_to_end.sh side by side, each in a Wine
# prefix of its own (made before it starts, as the tests' own prefix is) and
# each running SCENARIO RUNS times. Prints each failed check with the number
# of runs it failed in. Run from the project root after the Windows build.
#
#   bash scripts/chase-scenario.sh scenario_two_launchers_roll_out 12 4
set -u
scenario=$1 runs=$2 at_once=$3
build=$PWD/build/windows
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for j in $(seq "$at_once"); do
  (
    export WINEPREFIX=$build/chase-prefix-$j WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    [ -f "$WINEPREFIX/system.reg" ] || env -u DISPLAY -u WAYLAND_DISPLAY wineboot -i > /dev/null 2>&1
    E2E_SCENARIOS=$(yes "$scenario" | head -n "$runs") bash tests/end_to_end.sh windows \
      "$build/Pyrel-Loader.exe" "$build/tests/fixtures" > "$out/$j" 2>&1
  ) &
done
wait
echo "$((runs * at_once)) runs of $scenario"
cat "$out"/* | grep '^FAIL: ' | sort | uniq -c
