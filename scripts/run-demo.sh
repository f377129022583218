#!/usr/bin/env bash
# Builds the Linux program against the local stand-ins and runs it: the demo shop on
# https://pos.quorvane.test:8443 and private CUPS capture queues whose jobs land as files.
# Without a display it runs on a private one and saves a screenshot instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux --target quorvane

build=$PWD/build/linux
fixtures=$build/fixtures
demo=$build/demo
mkdir -p "$demo"

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ -x scripts/cups-standin.sh ]; then scripts/cups-standin.sh stop "$demo/cups" >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT

if [ -x scripts/cups-standin.sh ]; then
  eval "$(scripts/cups-standin.sh start "$demo/cups")"   # exports CUPS_SERVER
  echo "demo: printed jobs land in $demo/cups/jobs/"
  # A network ESC/POS receipt printer that answers status requests; its state is the word in
  # $demo/escpos/state (ok, near_end, out, cover_open, ...).
  mkdir -p "$demo/escpos"
  rm -f "$demo/escpos/port"
  python3 scripts/escpos-standin.py "$demo/escpos" &
  pids+=($!)
  for _ in $(seq 100); do [ -f "$demo/escpos/port" ] && break; sleep 0.1; done
  lpadmin -p quorvane-till -E -v "socket://127.0.0.1:$(cat "$demo/escpos/port")" >/dev/null 2>&1 || true
  echo "demo: the till's ESC/POS printer keeps its jobs in $demo/escpos/jobs/"
fi
python3 demo/standin.py --cert "$fixtures/tls" --port 8443 &
pids+=($!)

if [ -n "${DISPLAY:-}" ]; then
  "$build/app/quorvane"
else
  echo "demo: no display; running on a private one for 20 seconds, screenshot in $demo/screenshot.png"
  scripts/with-display bash -c "'$build/app/quorvane' & app=\$!; sleep 20; import -window root '$demo/screenshot.png'; kill \$app"
fi
