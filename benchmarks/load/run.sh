#!/usr/bin/env bash
# Load and fault figures of the real program on a private display (load.py says what each part does):
#   a. 1,000 print_raw calls, b. 10,000 invoke calls each of list_printers and plugin:app|version:
#      growth of open descriptors, threads, temporary files and resident memory;
#   c. 10,000 malformed page messages: a normal call's round trip before and after;
#   d. 20 launches started at once (5 rounds): one program with one window, the rest end with 0;
#   e. SIGKILL in the middle of an update download and of the hand-off: the next launch starts and
#      runs the update to its installer.
#
#   benchmarks/load/run.sh BUILD_DIR [PARTS] [more load.py options]
# BUILD_DIR is a Linux build configured with the stand-ins (the linux preset); PARTS is a comma list
# of a..e (all by default). Ports 8443 and 8444 must be free. Exits non-zero when a figure is outside
# its bound.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR [PARTS] [options]}" && pwd)
parts=${2:-a,b,c,d,e}
shift $(( $# >= 2 ? 2 : 1 ))
cmake --build "$build" --target quorvane -j2 >/dev/null
exec "$here/../../scripts/with-display" python3 "$here/load.py" --program "$build/app/quorvane" \
  --fixtures "$build/fixtures" --cups-standin "$here/../../scripts/cups-standin.sh" --part "$parts" "$@"
