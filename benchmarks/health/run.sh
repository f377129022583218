#!/usr/bin/env bash
# The size of one health report, the CPU time per report (encoding and the queue on disk; sending it
# to the tests' stand-in collector over verified HTTPS), and what a fleet of 10,000 tills sends in
# an hour, worked out from the measured size. Run it in a network namespace of its own (README).
#   benchmarks/health/run.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
cmake --build "$build" --target health_benchmark -j2 >/dev/null
bench=$(find "$build" -name health_benchmark -type f -perm -u+x | head -n1)
fixtures=$(sed -n 's/^QUORVANE_FIXTURES_DIR:PATH=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
trap 'kill $(cat "$work/collector.pid") 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/collector"
python3 "$here/../../tests/integration/health/collector.py" "$work/collector" "$fixtures/tls" >/dev/null 2>&1 &
echo $! > "$work/collector.pid"
for _ in $(seq 100); do [ -f "$work/collector/ports.json" ] && break; sleep 0.1; done
port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$work/collector/ports.json")
"$bench" "$work" "https://shop.quorvane.test:$port/bench" | tee "$work/out.txt"
size=$(sed -n 's/^one metrics report: \([0-9]*\) bytes.*/\1/p' "$work/out.txt")
python3 - "$size" <<'PY'
import sys
size = int(sys.argv[1])
tills, per_hour = 10_000, 4  # one report every 15 minutes
# Each report opens its own TLS connection: TLS 1.3 handshake with the certificate chain (~4 KiB both
# ways) and HTTP headers (~0.3 KiB) besides the body.
overhead = 4 * 1024 + 300
requests = tills * per_hour
print(f"10,000 tills, one report each 15 min: {requests:,} requests an hour ({requests / 3600:.1f} a second on average)")
print(f"  bodies: {requests * size / 2**20:.1f} MiB an hour; with TLS and HTTP overhead about "
      f"{requests * (size + overhead) / 2**20:.1f} MiB an hour ({requests * (size + overhead) * 8 / 3600 / 1e6:.2f} Mbit/s)")
PY
