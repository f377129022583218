#!/usr/bin/env bash
# Starts or stops the update server of the tests, with packages signed by minisign at test time.
#   fixture.sh start WORK_DIR FIXTURES_DIR
#   fixture.sh stop WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
action=$1 work=$2

if [ "$action" = stop ]; then
  if [ -f "$work/server.pid" ]; then
    kill "$(cat "$work/server.pid")" 2>/dev/null || true
    rm -f "$work/server.pid"
  fi
  exit 0
fi

fixtures=$3
if [ -f "$work/server.pid" ]; then kill "$(cat "$work/server.pid")" 2>/dev/null || true; fi
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# A certificate for the same host names that no build trusts.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 -subj "/CN=untrusted" \
  -addext "subjectAltName=DNS:downloads.quorvane.test,DNS:localhost,IP:127.0.0.1" \
  -keyout untrusted.key -out untrusted.pem 2>/dev/null

cp "$fixtures/minisign/test.pub" test.pub
cp "$fixtures/minisign/test.key" test.key
minisign -G -W -p other.pub -s other.key >/dev/null

# A package whose size is no multiple of any buffer, one copy changed in one byte, and signatures.
head -c 1300000 /dev/urandom > package.bin
flip_byte() {  # flip_byte FROM TO OFFSET: a copy with one byte changed, whatever it held
  python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[int(sys.argv[3])] ^= 1; open(sys.argv[2], "wb").write(b)' "$@"
}
flip_byte package.bin tampered.bin 654321
comment='quorvane 0.2.0 – Grüße, 版本 ✓'
head -c 1000 /dev/urandom > small.bin
sign() { minisign -S -s "$1" -m "$2" -x "$3" -t "$comment" ${4:-} >/dev/null; base64 -w0 "$3" > "$3.b64"; }
sign test.key package.bin prehashed.sig
sign test.key package.bin legacy.sig -l
sign other.key package.bin other.sig
sign test.key small.bin small-legacy.sig -l
base64 -w0 test.pub > test.pub.b64

# Legacy signatures of messages around 64 KiB, where earlier verification code broke, each with a
# copy changed in its last byte.
for size in 65472 65473 65531 65535; do
  head -c $size /dev/urandom > size-$size.bin
  flip_byte size-$size.bin size-$size-tampered.bin $((size - 1))
  sign test.key size-$size.bin size-$size-legacy.sig -l
done
# 100 MiB in both modes.
head -c $((100 << 20)) /dev/urandom > large.bin
sign test.key large.bin large-prehashed.sig
sign test.key large.bin large-legacy.sig -l
# Trusted comments in the form of the release tool, with and without a version field.
tab=$'\t'
minisign -S -s test.key -m package.bin -x signed-0.1.1.sig -t "timestamp:1714550400${tab}file:package.bin${tab}version:0.1.1" >/dev/null
minisign -S -s test.key -m package.bin -x signed-0.2.0.sig -t "timestamp:1714550400${tab}file:package.bin${tab}version:0.2.0" >/dev/null
minisign -S -s test.key -m package.bin -x signed-unversioned.sig -t "timestamp:1714550400${tab}file:package.bin" >/dev/null
for s in signed-0.1.1 signed-0.2.0 signed-unversioned; do base64 -w0 $s.sig > $s.sig.b64; done

python3 - "$work" <<'PY'
import json, sys, os
work = sys.argv[1]
read = lambda name: open(os.path.join(work, name)).read()
base = "https://downloads.quorvane.test:@PORT@"

def manifest(version, sig, package="/package"):
    entry = {"url": base + package, "signature": read(sig + ".b64")}
    return json.dumps({"version": version, "notes": "Fixes.", "pub_date": "2024-05-01T10:00:00+02:00",
                       "platforms": {"linux-x86_64": entry, "windows-x86_64": entry}})

routes = {
    "/status/204": {"status": 204},
    "/status/404": {"status": 404, "body": "gone"},
    "/status/500": {"status": 500, "body": "broken"},
    "/not-json": {"body": "<html>maintenance</html>"},
    "/not-manifest": {"body": json.dumps({"message": "hello"})},
    "/nul-after-offer": {"body": manifest("v0.2.0", "prehashed.sig") + "\0]"},
    "/offer": {"body": manifest("v0.2.0", "prehashed.sig")},
    "/offer-legacy": {"body": manifest("0.2.0", "legacy.sig")},
    "/offer-other-key": {"body": manifest("0.2.0", "other.sig")},
    "/offer-tampered": {"body": manifest("0.2.0", "prehashed.sig", "/tampered")},
    "/offer-missing": {"body": manifest("0.2.0", "prehashed.sig", "/no-such-package")},
    "/same-version": {"body": manifest("0.1.1", "prehashed.sig")},
    "/offer-signed-0.1.1": {"body": manifest("0.2.0", "signed-0.1.1.sig")},
    "/offer-signed-0.2.0": {"body": manifest("v0.2.0", "signed-0.2.0.sig")},
    "/offer-signed-unversioned": {"body": manifest("0.2.0", "signed-unversioned.sig")},
    "/redirect": {"status": 302, "headers": {"Location": base + "/offer"}},
    "/redirect-relative": {"status": 307, "headers": {"Location": "/offer"}},
    "/package": {"file": "package.bin", "headers": {"Content-Type": "application/octet-stream"}},
    "/package-chunked": {"file": "package.bin", "chunked": True},
    "/tampered": {"file": "tampered.bin"},
}
json.dump(routes, open(os.path.join(work, "routes.json"), "w"), indent=1)
PY

python3 "$here/server.py" "$work" "$fixtures/tls" >server.out 2>&1 </dev/null &
echo $! > server.pid
for _ in $(seq 100); do
  [ -f ports.json ] && exit 0
  sleep 0.1
done
echo "the update test server did not start:" >&2
cat server.out >&2
exit 1
