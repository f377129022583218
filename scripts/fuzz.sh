#!/usr/bin/env bash
# A long fuzzing run, by hand: scripts/fuzz.sh <target|all> <seconds>
# Builds the linux-fuzz preset, then runs each target in turn (one process, one core) for the given
# seconds, starting from its committed corpus and regression inputs and from what earlier long runs
# found (kept in build/linux-fuzz/fuzz/long/<target>/corpus). Prints per target: the time it ran (wall
# and CPU), executions, coverage (cov: edges, ft: features, from libFuzzer's final stats) and findings
# (crash, leak, timeout and out-of-memory inputs, kept in build/linux-fuzz/fuzz/long/<target>/findings).
# Exits non-zero when any target had a finding.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 2 ]; then
  echo "usage: scripts/fuzz.sh <target|all> <seconds>" >&2
  exit 2
fi
which=$1 seconds=$2

cmake --preset linux-fuzz >/dev/null
cmake --build --preset linux-fuzz >/dev/null
build=build/linux-fuzz/fuzz
if [ "$which" = all ]; then
  targets=$(cd fuzz/corpus && ls)
else
  targets=$which
fi

found_any=0
printf '%-20s %8s %8s %12s %8s %8s %s\n' target wall_s cpu_s executions cov ft findings
for t in $targets; do
  [ -x "$build/fuzz_$t" ] || { echo "no fuzz target $t" >&2; exit 2; }
  work=$build/long/$t
  mkdir -p "$work/corpus" "$work/findings"
  inputs=(fuzz/corpus/"$t")
  [ -d fuzz/regressions/"$t" ] && inputs+=(fuzz/regressions/"$t")
  log=$work/last-run.log
  start=$(date +%s)
  /usr/bin/time -f '%U %S' -o "$work/time" "$build/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/findings/" "$work/corpus" "${inputs[@]}" >"$log" 2>&1 || true
  wall=$(( $(date +%s) - start ))
  cpu=$(tail -1 "$work/time" | awk '{printf "%d", $1 + $2}')
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  new=$(find "$work/findings" -type f -newermt "@$start" | sort)
  findings=$(grep -c . <<<"$new" || true)
  [ "$findings" -gt 0 ] && found_any=1
  printf '%-20s %8s %8s %12s %8s %8s %s\n' "$t" "$wall" "$cpu" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$findings"
  [ -z "$new" ] || sed 's/^/    /' <<<"$new"
done
exit $found_any
