#!/usr/bin/env bash
# The journal next to bare SQLite with the same settings (WAL, synchronous=FULL) on the same disk:
# one append's latency against one INSERT, 1,000 appends started at once against 1,000 single
# INSERTs and one transaction of 1,000, and journal_pending over 100,000 records. The fsync and
# fdatasync calls of the 1,000-append burst are counted by strace when it is there.
#   benchmarks/journal/run.sh BUILD_DIR [FOLDER]     (FOLDER: where the databases go; default: BUILD_DIR)
set -euo pipefail
build=$(cd "$1" && pwd)
folder=${2:-$build/journal-bench}
mkdir -p "$folder"
cmake --build "$build" --target journal_benchmark bare_sqlite_benchmark -j2 >/dev/null
journal=$(find "$build" -name journal_benchmark -type f -perm -u+x | head -n1)
bare=$(find "$build" -name bare_sqlite_benchmark -type f -perm -u+x | head -n1)
echo "disk: $(df -T "$folder" | awk 'NR==2 {print $2 " on " $1}')"
"$bare" "$folder"
"$journal" "$folder"
if command -v strace >/dev/null; then
  strace -f -qq -c -e trace=fsync,fdatasync -o "$folder/strace.txt" "$journal" "$folder" >/dev/null
  echo "fsync/fdatasync calls over the whole journal run (300 single appends, the burst, 100 groups of 1,000):"
  grep -E "fsync|fdatasync|total" "$folder/strace.txt" || true
fi
rm -rf "$folder"
