#!/usr/bin/env bash
# Starts or stops the stand-in collector of the health tests.
#   fixture.sh start WORK_DIR FIXTURES_DIR
#   fixture.sh stop WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
action=$1 work=$2

stop() {
  if [ -f "$work/collector.pid" ]; then
    kill "$(cat "$work/collector.pid")" 2>/dev/null || true
    rm -f "$work/collector.pid"
  fi
}
if [ "$action" = stop ]; then stop; exit 0; fi

fixtures=$3
stop
rm -rf "$work"
mkdir -p "$work"
# A certificate for the same names that no build trusts.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 -subj "/CN=untrusted" \
  -addext "subjectAltName=DNS:shop.quorvane.test,DNS:localhost,IP:127.0.0.1" \
  -keyout "$work/untrusted.key" -out "$work/untrusted.pem" 2>/dev/null
python3 "$here/collector.py" "$work" "$fixtures/tls" >"$work/collector.out" 2>&1 </dev/null &
echo $! > "$work/collector.pid"
for _ in $(seq 100); do
  [ -f "$work/ports.json" ] && exit 0
  sleep 0.1
done
echo "the stand-in collector did not start:" >&2
cat "$work/collector.out" >&2
exit 1
