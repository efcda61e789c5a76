#!/usr/bin/env bash
# Installs what is missing, builds both products and runs every test: the
# Linux build natively, the Windows build under Wine.
set -eu
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

for preset in linux windows; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
done

# A Wine prefix of the build tree's own, made once before the tests run in
# parallel. Mono and Gecko are not needed and not asked for.
export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || env -u DISPLAY -u WAYLAND_DISPLAY wineboot -i > /dev/null 2>&1

status=0
for preset in linux windows; do
  ctest --preset "$preset" -j 2 || status=1
done
exit $status
