#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for SECONDS each (60 when
# not given), two at a time, from the generated seeds. Fails on any finding;
# a finding's input is left in build/fuzz/findings/<target>/.
#   scripts/fuzz.sh [SECONDS]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz > /dev/null
cmake --build --preset fuzz

work=build/fuzz/run
rm -rf "$work"
bash fuzz/seeds.sh "$work/seeds"

run_target() {
  local target=$1 name
  name=$(basename "$target")
  mkdir -p "$work/corpus/$name" "build/fuzz/findings/$name" "$work/seeds/$name"
  # -rss_limit_mb stays below a small machine's memory; the log keeps the
  # figures (executions, coverage) of the last report line.
  "$target" -max_total_time="$seconds" -rss_limit_mb=1024 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/findings/$name/" \
    "$work/corpus/$name" "$work/seeds/$name" > "$work/$name.log" 2>&1
}

status=0
pids=()
names=()
for target in build/fuzz/fuzz_targets/*; do
  run_target "$target" &
  pids+=($!)
  names+=("$(basename "$target")")
  # Two at a time: one a core.
  if [ ${#pids[@]} -eq 2 ]; then
    wait "${pids[0]}" || { status=1; echo "FINDING: ${names[0]}, see $work/${names[0]}.log"; }
    pids=("${pids[1]}") names=("${names[1]}")
  fi
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { status=1; echo "FINDING: ${names[$i]}, see $work/${names[$i]}.log"; }
done
for log in "$work"/*.log; do
  echo "$(basename "$log" .log): $(grep -E '^#[0-9]+' "$log" | tail -1)"
done
exit $status
