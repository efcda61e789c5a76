#!/usr/bin/env bash
# Installs what is missing, builds both products and runs every test: the
# Linux build natively, the Windows build under Wine.
set -eu
cd "$(dirname "$0")/.."
# The locale the tests are written for, whatever the caller's: a container
# often sets none. Debian's libc-bin carries C.UTF-8.
export LANG=C.UTF-8
unset LC_ALL LANGUAGE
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

# The Linux tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
cmake --preset linux-sanitize
cmake --build --preset linux-sanitize
ctest --preset linux-sanitize -j 2 || status=1

# The readers and the whole-number rule fuzzed for a minute each.
bash scripts/fuzz.sh 60 || status=1
exit $status
