#!/bin/sh
# Runs each fuzz target for the given number of seconds (default 60) from a
# copy of its seed corpus. Needs the "fuzz" build preset built first.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
for target in dictionary statements; do
  corpus=$(mktemp -d)
  cp tests/fuzz/corpus/"$target"/* "$corpus"/
  echo "== ${target}_fuzz for ${seconds} s"
  build-fuzz/tests/fuzz/"${target}"_fuzz -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/${target}-" "$corpus" 2>&1 | grep -E '^(stat::number_of_executed_units|Done|==[0-9]+==|SUMMARY)' || true
  rm -rf "$corpus"
  if ls build-fuzz/"${target}"-crash-* build-fuzz/"${target}"-leak-* build-fuzz/"${target}"-timeout-* >/dev/null 2>&1; then
    echo "${target}_fuzz found a fault; the input is in build-fuzz/" >&2
    exit 1
  fi
done
