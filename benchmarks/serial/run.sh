#!/usr/bin/env bash
# Serial figures of the real program (serial_bench.py says what each is): the 16-byte round trip
# page -> device -> page next to a plain C program's on the same pty, and sustained throughput at
# 115,200 and 921,600 baud's byte rate.
#   benchmarks/serial/run.sh BUILD_DIR [--rounds N]
# BUILD_DIR is a Linux build configured with the stand-ins (the linux preset); port 8443 must be free.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR [--rounds N]}" && pwd)
shift
cmake --build "$build" --target quorvane -j2 >/dev/null
plain=$(mktemp -d)/pty_round_trip
cc -O2 -o "$plain" "$here/pty_round_trip.c"
policy=$(sed -n 's/.*policy_file = "\(.*\)";/\1/p' "$build/app/src/config/generated/config/build_settings.hpp")
exec "$here/../../scripts/with-display" python3 "$here/serial_bench.py" --program "$build/app/quorvane" \
  --tls "$build/fixtures/tls" --policy-file "$policy" --plain "$plain" "$@"
