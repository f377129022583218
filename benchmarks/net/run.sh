#!/usr/bin/env bash
# Network device figures of the real program (net_bench.py says what each is): the 64-byte round
# trip page -> device -> page next to a plain C client's, and 1 against 16 sockets busy at once.
#   benchmarks/net/run.sh BUILD_DIR [--rounds N]
# BUILD_DIR is a Linux build configured with the stand-ins (the linux preset); port 8443 must be
# free (run it in a network namespace of its own).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR [--rounds N]}" && pwd)
shift
cmake --build "$build" --target quorvane -j2 >/dev/null
plain=$(mktemp -d)/tcp_round_trip
cc -O2 -o "$plain" "$here/tcp_round_trip.c"
policy=$(sed -n 's/.*policy_file = "\(.*\)";/\1/p' "$build/app/src/config/generated/config/build_settings.hpp")
exec "$here/../../scripts/with-display" python3 "$here/net_bench.py" --program "$build/app/quorvane" \
  --tls "$build/fixtures/tls" --policy-file "$policy" --plain "$plain" "$@"
