#!/usr/bin/env bash
# A shop day, compressed (soak.py says what each phase does and which figures it judges):
# 20,000 invokes, 2,000 print jobs, 1,000 reloads, 50 web-process kills, 50 shop outages and
# 20 printers added and removed, with the program's memory, descriptors, threads, temporary files
# and data folder after a warm-up and at the end.
#
#   benchmarks/soak/run.sh BUILD_DIR [soak.py options: --short, --skip-kills, --reloads N, ...]
# BUILD_DIR is a Linux build configured with the stand-ins (the linux preset). Port 8443 must be
# free. Exits non-zero when a figure is outside its bound.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR [options]}" && pwd)
shift
cmake --build "$build" --target quorvane -j2 >/dev/null
exec "$here/../../scripts/with-display" python3 "$here/soak.py" --program "$build/app/quorvane" \
  --fixtures "$build/fixtures" --cups-standin "$here/../../scripts/cups-standin.sh" "$@"
