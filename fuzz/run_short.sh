#!/bin/sh
# The test run of one fuzz target: replay its corpus and regression inputs, then fuzz for a few
# seconds starting from them. Usage: run_short.sh FUZZER CORPUS REGRESSIONS SECONDS SCRATCH
set -eu
fuzzer=$1 corpus=$2 regressions=$3 seconds=$4 scratch=$5
rm -rf "$scratch"
mkdir -p "$scratch/corpus" "$scratch/artifacts"
inputs="$corpus"
[ -d "$regressions" ] && inputs="$inputs $regressions"
# shellcheck disable=SC2086
"$fuzzer" -runs=0 -artifact_prefix="$scratch/artifacts/" $inputs
# shellcheck disable=SC2086
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$scratch/artifacts/" "$scratch/corpus" $inputs
