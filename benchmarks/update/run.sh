#!/usr/bin/env bash
# Measures the update client against minisign and b2sum on a 256 MiB package, in both signature
# modes, and the release tool's check (quorvane-verify) against minisign -Vm; the peak memory of a
# whole check, download and verification from the loopback test server; and what verifying adds
# to that download's wall time (prehashed packages are hashed as they arrive).
#   benchmarks/update/run.sh BUILD_DIR      (a Linux build configured with the stand-ins)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
fixtures=$build/fixtures
cmake --build "$build" --target update_benchmark quorvane-verify -j2 >/dev/null
bench=$(find "$build" -name update_benchmark -type f -perm -u+x | head -n1)
release_verify=$build/quorvane-verify

work=$(mktemp -d)
trap 'kill $(cat "$work/server.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
head -c $((256 << 20)) /dev/urandom > package.bin
minisign -S -s "$fixtures/minisign/test.key" -m package.bin -x prehashed.sig -t $'file:package.bin\tversion:0.2.0' >/dev/null
minisign -S -l -s "$fixtures/minisign/test.key" -m package.bin -x legacy.sig -t "benchmark" >/dev/null
base64 -w0 "$fixtures/minisign/test.pub" > key.b64
for s in prehashed legacy; do base64 -w0 $s.sig > $s.sig.b64; done

measure() {  # prints "seconds peak-MiB" of a command, best time of three runs
  local best=999 peak=0
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o t.txt "$@" >/dev/null
    read -r t m < t.txt
    best=$(python3 -c "print(min($best, $t))")
    peak=$m
  done
  echo "$best $(python3 -c "print(round($peak / 1024, 1))")"
}

echo "== verification of 256 MiB (b2sum and minisign -Vm versus update_benchmark verify, best of 3)"
read -r bt bm < <(measure b2sum package.bin)
echo "BLAKE2b-512 alone: b2sum ${bt} s, peak ${bm} MiB"
for s in prehashed legacy; do
  read -r mt mm < <(measure minisign -Vm package.bin -x $s.sig -p "$fixtures/minisign/test.pub")
  echo "$s: minisign ${mt} s, peak ${mm} MiB"
  echo -n "$s: quorvane "
  "$bench" verify package.bin key.b64 $s.sig.b64 3
done

# The release tool checks every package it publishes, and the Debian check runs it again.
read -r vt vm < <(measure "$release_verify" "$(cat key.b64)" "$(cat prehashed.sig.b64)" package.bin 0.2.0)
echo "prehashed: quorvane-verify ${vt} s, peak ${vm} MiB"

echo "== check, download and verification of 256 MiB from the loopback server"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "/CN=unused" \
  -keyout untrusted.key -out untrusted.pem 2>/dev/null
python3 - <<'PY'
import json
sig = open("prehashed.sig.b64").read()
manifest = {"version": "0.2.0", "url": "https://downloads.quorvane.test:@PORT@/package", "signature": sig}
json.dump({"/latest.json": {"body": json.dumps(manifest)}, "/package": {"file": "package.bin"},
           "/package-chunked": {"file": "package.bin", "chunked": True},
           "/latest-chunked.json": {"body": json.dumps(dict(manifest, url=manifest["url"] + "-chunked"))},
           "/package-line": {"file": "package.bin", "rate": 100_000_000},
           "/latest-line.json": {"body": json.dumps(dict(manifest, url=manifest["url"] + "-line"))}},
          open("routes.json", "w"))
PY
python3 "$here/../../tests/integration/update/server.py" "$work" "$fixtures/tls" >server.out 2>&1 </dev/null &
echo $! > server.pid
for _ in $(seq 100); do [ -f ports.json ] && break; sleep 0.1; done
port=$(python3 -c "import json; print(json.load(open('ports.json'))['port'])")
echo "-- with Content-Length:"
"$bench" download "https://downloads.quorvane.test:$port/latest.json" key.b64 5
echo "-- chunked, no length:"
"$bench" download "https://downloads.quorvane.test:$port/latest-chunked.json" key.b64 5
# Loopback is as fast as two busy cores can copy; a till's download comes over a line.
echo "-- at 100 MB/s, a gigabit line:"
"$bench" download "https://downloads.quorvane.test:$port/latest-line.json" key.b64 3
