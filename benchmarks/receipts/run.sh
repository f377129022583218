#!/usr/bin/env bash
# Receipts drawn from HTML: the time from a page's print_job call (kind "html", an 80 mm receipt
# of 40 lines, a logo and a QR code) to its job at the spooler, median and p99 after a warm-up,
# and the bytes per receipt for each raster command; next to the way a web POS does it without the
# shell: headless Chromium screenshotting the same HTML at the same width, an ESC/POS encoder from
# the npm registry turning the PNG into raster bytes, and lp handing them to the same queue.
#
#   benchmarks/receipts/run.sh BUILD_DIR [ROUNDS]
#
# BUILD_DIR is a Linux build configured with the stand-ins (the linux preset). Needs Debian's
# chromium (for this benchmark only) and installs esc-pos-encoder and pngjs from npm into a
# scratch folder. Port 8443 must be free (run it in a network namespace of its own).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR [ROUNDS]}" && pwd)
rounds=${2:-50}
command -v chromium >/dev/null || { echo "run.sh: needs chromium (apt-get install chromium)" >&2; exit 2; }
node_dir=$(mktemp -d)
trap 'rm -rf "$node_dir"' EXIT
(cd "$node_dir" && npm install --silent --no-audit --no-fund esc-pos-encoder@3.0.0 pngjs@7 >/dev/null)
cmake --build "$build" --target quorvane -j2 >/dev/null
exec "$here/../../scripts/with-display" python3 "$here/bench.py" --program "$build/app/quorvane" \
  --tls "$build/fixtures/tls" --cups-standin "$here/../../scripts/cups-standin.sh" --node-modules "$node_dir/node_modules" \
  --rounds "$rounds"
