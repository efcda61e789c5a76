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

. scripts/wine-env.sh

status=0
for preset in linux windows; do
  ctest --preset "$preset" -j 2 || status=1
done
bash scripts/fuzz.sh 60 || status=1
exit $status
