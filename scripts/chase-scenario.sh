#!/usr/bin/env bash
# Chases a rare fault of the Windows build's tests under load: AT_ONCE runs
# side by side, each in a Wine prefix of its own (made before it starts, as
# the tests' own prefix is), each running RUNS times. SCENARIO names a
# scenario of tests/end_to_end.sh, or is smb_check_agreement: the whole
# check-agreement test over an SMB share of its own. Prints each failed
# check and each program Wine ended before it ran, with the number of runs
# it happened in. Run from the project root after the Windows build.
#
#   bash scripts/chase-scenario.sh scenario_two_launchers_roll_out 12 4
#   bash scripts/chase-scenario.sh smb_check_agreement 40 8
set -u
scenario=$1 runs=$2 at_once=$3
build=$PWD/build/windows
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
for j in $(seq "$at_once"); do
  (
    export WINEPREFIX=$build/chase-prefix-$j
    [ -f "$WINEPREFIX/system.reg" ] || env -u DISPLAY -u WAYLAND_DISPLAY wineboot -i > /dev/null 2>&1
    if [ "$scenario" = smb_check_agreement ]; then
      for run in $(seq "$runs"); do
        bash tests/with_smb_share.sh $((4600 + 2 * j)) "$WINEPREFIX" -- bash tests/check_agreement.sh \
          windows "$build/Pyrel-Check.exe" "$build/Pyrel-Loader.exe" "$build/tests/fixtures" \
          > "$out/$j.$run" 2>&1
      done
    else
      E2E_SCENARIOS=$(yes "$scenario" | head -n "$runs") bash tests/end_to_end.sh windows \
        "$build/Pyrel-Loader.exe" "$build/tests/fixtures" > "$out/$j" 2>&1
    fi
  ) &
done
wait
echo "$((runs * at_once)) runs of $scenario"
cat "$out"/* | grep -E '^FAIL: |^  Wine ended' | sort | uniq -c
