#!/usr/bin/env bash
# Fuzzes each target of the fuzz preset's build (build/fuzz) for VELMORA_FUZZ_SECONDS seconds
# (default 20) from its stored corpus (`ctest --preset fuzz` replays the corpora themselves).
# New inputs go to a temporary directory, so the corpora in the repository stay as they are;
# it is kept, with the logs, when a target fails.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${VELMORA_FUZZ_SECONDS:-20}
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-fuzz.XXXXXX")
status=0
for corpus in fuzz/corpus/*/; do
  target=$(basename "$corpus")
  echo "fuzz: $target for ${seconds} s"
  mkdir -p "$work/$target"
  if ! "build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/$target-" "$work/$target" "$corpus" >"$work/$target.log" 2>&1; then
    status=1
    echo "fuzz: $target failed; its log ($work/$target.log) ends:" >&2
    tail -n 60 "$work/$target.log" >&2
    continue
  fi
  grep -E "stat::number_of_executed_units|cov:" "$work/$target.log" | tail -n 2
done
if [ "$status" -eq 0 ]; then
  rm -rf "$work"
fi
exit "$status"
