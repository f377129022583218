#!/usr/bin/env bash
# Printing benchmarks against their reference tools:
#   1. print_raw of 1 MiB end to end (submitted and arrived at a CUPS capture queue) against
#      `lp -o raw` of the same bytes; goal: ratio at most 1.1.
#   2. strict Base64 decoding of a 5 MiB label against coreutils `base64 -d`; goal: at least as fast.
#   3. print_job (kind raw) of 1 MiB of every byte value, sent as Base64, end to end, against
#      `lp -o raw` of the same bytes; goal: ratio at most 1.1.
#   4. printer_status of 10 queues; goal: median under 20 ms.
#   5. device_status of a stand-in ESC/POS network printer behind a socket:// queue: median and p99.
#
#   benchmarks/printing/run.sh BUILD_DIR [ROUNDS]
# BUILD_DIR is a Linux build in which the targets printing_bench and base64_decode_bench are built.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR [ROUNDS]}" && pwd)
rounds=${2:-20}
bench=$build/benchmarks/printing/printing_bench
[ -x "$bench" ] && [ -x "$build/benchmarks/printing/base64_decode_bench" ] || { echo "build the printing_bench and base64_decode_bench targets first" >&2; exit 2; }

work=$(mktemp -d /tmp/quorvane-bench-XXXXXX)
chmod 0755 "$work"  # cupsd runs its backends as lp, which must reach the spool
cups=$work/cups
trap '"$here/../../scripts/cups-standin.sh" stop "$cups" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
"$here/../../scripts/cups-standin.sh" start "$cups" >/dev/null
export CUPS_SERVER=$cups/cups.sock
jobs=$cups/jobs/quorvane-receipt

python3 - "$work" <<'PY'
import base64, os, random, sys
work = sys.argv[1]
rng = random.Random(1)
with open(os.path.join(work, "receipt.txt"), "wb") as f:
    f.write(bytes(rng.randrange(32, 127) for _ in range(1 << 20)))
with open(os.path.join(work, "label.b64"), "wb") as f:
    f.write(base64.b64encode(rng.randbytes(5 << 20)))
binary = rng.randbytes(1 << 20)
with open(os.path.join(work, "receipt.bin"), "wb") as f:
    f.write(binary)
with open(os.path.join(work, "receipt.b64"), "wb") as f:
    f.write(base64.b64encode(binary))
PY

# `lp -o raw` of FILE, ROUNDS times, each until its job has arrived; seconds per job.
lp_raw() {
  python3 - "$1" "$rounds" "$jobs" <<'PY'
import os, subprocess, sys, time
path, rounds, jobs = sys.argv[1], int(sys.argv[2]), sys.argv[3]
count = lambda: sum(1 for n in os.listdir(jobs) if n.endswith(".bin"))
total = 0.0
for _ in range(rounds):
    before = count()
    start = time.perf_counter()
    subprocess.run(["lp", "-d", "quorvane-receipt", "-o", "raw", path], check=True, stdout=subprocess.DEVNULL)
    while count() == before:
        time.sleep(0.0002)
    total += time.perf_counter() - start
print(f"{total / rounds:.6f}")
PY
}


echo "== print_raw, 1 MiB, $rounds jobs each"
"$bench" raw quorvane-receipt "$work/receipt.txt" 2 "$jobs" >/dev/null  # warm-up
ours=$("$bench" raw quorvane-receipt "$work/receipt.txt" "$rounds" "$jobs")
lp_times=$(lp_raw "$work/receipt.txt")
python3 -c "import sys; o,l=map(float,sys.argv[1:]); print(f'print_raw  {o*1000:8.2f} ms/job\nlp -o raw  {l*1000:8.2f} ms/job\nratio      {o/l:8.3f}  (goal <= 1.1)')" "$ours" "$lp_times"

echo "== Base64 decoding, 5 MiB label"
read -r in_process bytes < <("$bench" decode "$work/label.b64" "$rounds")
# Whole programs, each reading the file and writing the bytes to /dev/null; median of the rounds.
run_times() {
  python3 - "$rounds" "$@" <<'PY'
import statistics, subprocess, sys, time
rounds, command = int(sys.argv[1]), sys.argv[2:]
times = []
for _ in range(rounds):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    times.append(time.perf_counter() - start)
print(f"{statistics.median(times):.6f}")
PY
}
ours_process=$(run_times "$build/benchmarks/printing/base64_decode_bench" "$work/label.b64")
coreutils=$(run_times base64 -d "$work/label.b64")
python3 -c "
import sys
i, b, o, c = map(float, sys.argv[1:])
print(f'decode_base64 in process   {i*1000:8.2f} ms  ({b/i/2**20:7.0f} MiB/s of output)')
print(f'base64_decode_bench        {o*1000:8.2f} ms  (whole program, median)')
print(f'base64 -d (coreutils)      {c*1000:8.2f} ms  (whole program, median)')
print(f'ratio, whole programs      {o/c:8.3f}  (goal <= 1.0)')
" "$in_process" "$bytes" "$ours_process" "$coreutils"

echo "== print_job raw, 1 MiB of every byte value, $rounds jobs each, alternating"
"$bench" job quorvane-receipt "$work/receipt.b64" 2 "$jobs" >/dev/null  # warm-up
# Half the rounds each, twice, so a drift of the machine's load falls on both alike.
half=$(( (rounds + 1) / 2 ))
rounds_saved=$rounds; rounds=$half
ours1=$("$bench" job quorvane-receipt "$work/receipt.b64" "$half" "$jobs"); lp1=$(lp_raw "$work/receipt.bin")
lp2=$(lp_raw "$work/receipt.bin"); ours2=$("$bench" job quorvane-receipt "$work/receipt.b64" "$half" "$jobs")
rounds=$rounds_saved
python3 -c "
import sys
o1, o2, l1, l2 = map(float, sys.argv[1:])
o, l = (o1 + o2) / 2, (l1 + l2) / 2
print(f'print_job  {o*1000:8.2f} ms/job\nlp -o raw  {l*1000:8.2f} ms/job\nratio      {o/l:8.3f}  (goal <= 1.1)')
" "$ours1" "$ours2" "$lp1" "$lp2"

echo "== printer_status, 10 queues"
for i in 1 2 3 4 5 6; do lpadmin -p "quorvane-bench-$i" -E -v socket://127.0.0.1:9 >/dev/null 2>&1; done
read -r median queues < <("$bench" status 200)
python3 -c "import sys; m=float(sys.argv[1]); print(f'printer_status  {m*1000:8.2f} ms median over 200 calls, {sys.argv[2]} queues  (goal < 20 ms)')" "$median" "$queues"

echo "== device_status, stand-in ESC/POS printer on a socket:// queue"
mkdir -p "$work/escpos"
python3 "$here/../../scripts/escpos-standin.py" "$work/escpos" &
escpos_pid=$!
trap 'kill $escpos_pid 2>/dev/null || true; "$here/../../scripts/cups-standin.sh" stop "$cups" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -f "$work/escpos/port" ] && break; sleep 0.1; done
lpadmin -p quorvane-bench-escpos -E -v "socket://127.0.0.1:$(cat "$work/escpos/port")" >/dev/null 2>&1
"$bench" device quorvane-bench-escpos 5 >/dev/null  # warm-up
read -r median p99 largest < <("$bench" device quorvane-bench-escpos 500)
python3 -c "import sys; m,p,l=map(float,sys.argv[1:]); print(f'device_status  {m*1000:8.2f} ms median, {p*1000:8.2f} ms p99, {l*1000:8.2f} ms largest over 500 calls')" "$median" "$p99" "$largest"
