#!/usr/bin/env bash
# Builds, signs and describes one release of both targets:
#   scripts/release.sh --version V --secret-key FILE --public-key FILE --base-url URL --sumatra FILE
#                      --out DIR [--notes TEXT] [--authenticode-pkcs12 FILE] [-D NAME=VALUE]...
#                      [--rollout PERCENT] [--defer-hours H] [--critical] [--developer]
#                      [--only linux|windows]
#   scripts/release.sh rollout DIR (--percent N | --halt | --resume)
#   scripts/release.sh symbolize REPORT.json [--symbols DIR]
# Builds the Linux and Windows release builds (build/linux-release, build/windows-release) with
# that version and public key, makes quorvane_<V>_amd64.deb, quorvane-<V>-setup.exe and
# quorvane-<V>-x64.msi, signs each with minisign (prehashed) into <package>.minisig with the trusted
# comment "timestamp:<unix time>\tfile:<file name>\tversion:<V>", writes DIR/latest.json and
# DIR/releases/<V>.json (the manifest of this version alone, which stays on the server once later
# versions are published: a till installed by hand from the .deb fetches its own package through it
# for the way back, found through the "releases" member of latest.json) and checks every entry with
# the program's own verification code and with minisign. The administrative
# template goes beside them (DIR/policies/quorvane.admx, DIR/policies/en-US/quorvane.adml).
# Each -D NAME=VALUE goes to both configures. The secret key's password, if it has one, comes from
# QUORVANE_SIGNING_PASSWORD; the PKCS#12 file's from QUORVANE_AUTHENTICODE_PASSWORD.
# --rollout offers the release to that share of installations first ("rollout" in latest.json);
# --defer-hours sets how long a till may put a ready update off (at most 72, default 24);
# --critical makes that one hour.
# Every release also carries the page API's npm package, @quorvane/page-api of the same version
# (DIR/quorvane-page-api-<V>.tgz, made by npm pack; it is published to a registry by hand).
# --only builds, signs and lists one target's packages alone (a fix that concerns one target):
# its latest.json names that target's platforms only, and the programs of the other target find
# no entry for themselves in it and stay on their version. --sumatra is needed only with Windows.
# --developer makes the developer build's release instead (Linux only, build/linux-dev-release):
# quorvane-dev_<V>_amd64.deb under the manifest keys "developer-linux-x86_64-deb" and
# "developer-linux-x86_64", which no shop's program looks up; its DIR belongs on the server's
# developer folder (downloads/developer/), which is where developer builds ask.
# The second form changes only the "rollout" member of DIR/latest.json of a published release:
# a wider share, a halt, or the end of a halt. Nothing is rebuilt or signed again: the package
# signatures do not cover the manifest, so they still verify.
# The Linux program's symbols are kept in DIR/symbols/<build id>.debug, never in a package; the
# third form reads a Linux crash report back with them (DIR defaults to ./symbols): each frame of
# its stack in the program becomes a function and a line.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
die() { echo "release: $*" >&2; exit 1; }

is_percent() { [[ $1 =~ ^(0|[1-9][0-9]?|100)$ ]]; }

if [ "${1-}" = symbolize ]; then
  [ $# -eq 2 ] || [ $# -eq 4 ] || usage
  report=$2 symbols=symbols
  if [ $# -eq 4 ]; then [ "$3" = --symbols ] || usage; symbols=$4; fi
  [ -f "$report" ] || die "no such file: $report"
  command -v addr2line >/dev/null || die "addr2line (binutils) is needed"
  python3 - "$report" "$symbols" <<'PY'
import json, os, re, subprocess, sys
report_path, symbols = sys.argv[1:]
with open(report_path) as f:
    report = json.load(f)
build_id = report.get("build_id")
if not isinstance(build_id, str) or not re.fullmatch(r"[0-9a-f]{8,128}", build_id):
    sys.exit("release: %s names no build id (only Linux reports can be read back)" % report_path)
debug = os.path.join(symbols, build_id + ".debug")
if not os.path.isfile(debug):
    sys.exit("release: no symbols for build %s in %s" % (build_id, symbols))
print("%s crash (%s) of version %s at %s, build %s" % (report.get("kind"), report.get("signal_name", "-"),
                                                       report.get("version"), report.get("at"), build_id))
for i, frame in enumerate(report.get("stack", [])):
    m = re.fullmatch(r"([^+]+)\+0x([0-9a-f]+)", frame)
    if not m:
        print("#%-2d %s" % (i, frame))
        continue
    offset = int(m.group(2), 16)
    # A signal's first frame is the faulting instruction; the others are return addresses, one past
    # the call they return from.
    lookup = offset if (i == 0 and "address" in report) else max(offset - 1, 0)
    out = subprocess.run(["addr2line", "-f", "-C", "-i", "-e", debug, hex(lookup)],
                         capture_output=True, text=True, check=True).stdout.splitlines()
    places = ["%s at %s" % (out[j], out[j + 1]) for j in range(0, len(out) - 1, 2)]
    print("#%-2d %s  %s" % (i, frame, "  inlined in  ".join(places)))
PY
  exit 0
fi

if [ "${1-}" = rollout ]; then
  [ $# -ge 3 ] || usage
  dir=$2 action=$3 percent=""
  case $action in
    --percent) [ $# -eq 4 ] || usage; percent=$4
               is_percent "$percent" || die "--percent takes a whole number from 0 to 100, not \"$percent\"" ;;
    --halt|--resume) [ $# -eq 3 ] || usage ;;
    *) usage ;;
  esac
  [ -f "$dir/latest.json" ] || die "no such file: $dir/latest.json"
  python3 - "$dir/latest.json" "$action" "$percent" <<'PY'
import json, os, sys
path, action, percent = sys.argv[1:]
with open(path) as f:
    manifest = json.load(f)
before = {k: v for k, v in manifest.items() if k != "rollout"}
rollout = dict(manifest.get("rollout") or {"percent": 100, "halted": False})
rollout.setdefault("percent", 100)
rollout.setdefault("halted", False)
if action == "--percent":
    rollout["percent"] = int(percent)
else:
    rollout["halted"] = action == "--halt"
manifest["rollout"] = rollout
assert {k: v for k, v in manifest.items() if k != "rollout"} == before
with open(path + ".part", "w") as f:
    json.dump(manifest, f, indent=2)
    f.write("\n")
os.replace(path + ".part", path)
print("%s: version %s, rollout %d%%%s" % (path, manifest.get("version"), rollout["percent"],
                                         ", halted" if rollout["halted"] else ""))
PY
  exit 0
fi

version="" secret_key="" public_key="" base_url="" sumatra="" out="" notes="" pkcs12=""
rollout="" defer_hours="" critical=false developer=false only=""
defines=()
while [ $# -gt 0 ]; do
  case $1 in
    --version) version=${2?}; shift 2 ;;
    --secret-key) secret_key=${2?}; shift 2 ;;
    --public-key) public_key=${2?}; shift 2 ;;
    --base-url) base_url=${2?}; shift 2 ;;
    --sumatra) sumatra=${2?}; shift 2 ;;
    --out) out=${2?}; shift 2 ;;
    --notes) notes=${2?}; shift 2 ;;
    --authenticode-pkcs12) pkcs12=${2?}; shift 2 ;;
    --rollout) rollout=${2?}; shift 2 ;;
    --defer-hours) defer_hours=${2?}; shift 2 ;;
    --critical) critical=true; shift ;;
    --developer) developer=true; shift ;;
    --only) only=${2?}; shift 2 ;;
    -D) defines+=(-D "${2?}"); shift 2 ;;
    -D*) defines+=(-D "${1#-D}"); shift ;;
    -h|--help) usage ;;
    *) echo "release: unknown argument: $1" >&2; usage ;;
  esac
done
case $only in
  ""|linux|windows) ;;
  *) die "--only takes linux or windows, not \"$only\"" ;;
esac
[ "$developer" = false ] || [ -z "$only" ] || die "--developer is a Linux release already; --only does not go with it"
linux=true windows=true
[ "$only" != windows ] || linux=false
[ "$only" != linux ] || windows=false
required=(version secret_key public_key base_url out)
# The label helper ships in the Windows packages only.
[ "$developer" = true ] || [ "$windows" = false ] || required+=(sumatra)
for name in "${required[@]}"; do
  [ -n "${!name}" ] || { echo "release: --${name//_/-} is required" >&2; usage; }
done
[ -z "$rollout" ] || is_percent "$rollout" || die "--rollout takes a whole number from 0 to 100, not \"$rollout\""
if [ -n "$defer_hours" ]; then
  [[ $defer_hours =~ ^[0-9]+(\.[0-9]+)?$ ]] && python3 -c "import sys; sys.exit(float(sys.argv[1]) > 72)" "$defer_hours" ||
    die "--defer-hours takes a number of hours from 0 to 72, not \"$defer_hours\""
fi
for file in "$secret_key" "$public_key" ${sumatra:+"$sumatra"} ${pkcs12:+"$pkcs12"}; do
  [ -f "$file" ] || die "no such file: $file"
done
abs() { (cd "$(dirname "$1")" && echo "$PWD/$(basename "$1")"); }
secret_key=$(abs "$secret_key") public_key=$(abs "$public_key")
[ -z "$sumatra" ] || sumatra=$(abs "$sumatra")
[ -z "$pkcs12" ] || pkcs12=$(abs "$pkcs12")
mkdir -p "$out"
out=$(cd "$out" && pwd)
case $base_url in */) ;; *) base_url=$base_url/ ;; esac
cd "$here"

pubkey=$(base64 -w0 "$public_key")
deb_version=${version/-/\~}
deb_name=quorvane_${deb_version}_amd64.deb
setup_name=quorvane-${version}-setup.exe
msi_name=quorvane-${version}-x64.msi
npm_name=quorvane-page-api-${version}.tgz

echo "== The page API's npm package"
# The lock file pins every package, so what npm has kept already serves without asking the registry
# (a release made where the registry is out of reach then waits on nothing).
(cd "$here/page-api" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error &&
  node scripts/pack.mjs "$version" "$out" >/dev/null)
[ -f "$out/$npm_name" ] || die "npm pack did not make $npm_name"

if [ "$developer" = true ]; then
  deb_name=quorvane-dev_${deb_version}_amd64.deb
  echo "== Linux developer build"
  cmake --preset linux-release --fresh -B "$here/build/linux-dev-release" -D QUORVANE_DEVELOPER=ON \
    -D QUORVANE_VERSION="$version" -D QUORVANE_UPDATE_PUBKEY="$pubkey" ${defines[@]+"${defines[@]}"} >/dev/null
  cmake --build "$here/build/linux-dev-release" --target deb quorvane-verify
  cp "$here/build/linux-dev-release/$deb_name" "$out/$deb_name"
  rm -f "$out/$deb_name.minisig"
  comment=$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$deb_name" "$version")
  if [ -n "${QUORVANE_SIGNING_PASSWORD+set}" ]; then
    printf '%s\n' "$QUORVANE_SIGNING_PASSWORD" |
      minisign -S -s "$secret_key" -m "$out/$deb_name" -x "$out/$deb_name.minisig" -t "$comment" >/dev/null
  else
    minisign -S -s "$secret_key" -m "$out/$deb_name" -x "$out/$deb_name.minisig" -t "$comment" >/dev/null
  fi
  python3 - "$out" "$version" "$notes" "$base_url" "$deb_name" <<'PY'
import base64, datetime, json, os, sys
out, version, notes, base_url, deb = sys.argv[1:]
with open(os.path.join(out, deb + ".minisig"), "rb") as f:
    entry = {"url": base_url + deb, "signature": base64.b64encode(f.read()).decode()}
manifest = {"version": version, "notes": notes,
            "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
            "platforms": {"developer-linux-x86_64-deb": entry, "developer-linux-x86_64": entry}}
with open(os.path.join(out, "latest.json"), "w") as f:
    json.dump(manifest, f, indent=2)
    f.write("\n")
PY
  "$here/build/linux-dev-release/quorvane-verify" "$pubkey" "$(base64 -w0 "$out/$deb_name.minisig")" "$out/$deb_name" "$version" >/dev/null ||
    die "the program's own check refuses $deb_name"
  echo "developer release $version: $out/latest.json"
  exit 0
fi

# Fixed build folders: a second release is an incremental build of what its settings change.
# --fresh drops settings an earlier configure of the folder left behind, so only these count.
# Line tables and function names (-g1) for the kept symbols; the package's copy is stripped.
# A Windows release alone still needs the Linux tree's quorvane-verify, which checks every entry.
cmake --preset linux-release --fresh -D QUORVANE_VERSION="$version" -D QUORVANE_UPDATE_PUBKEY="$pubkey" \
  -D CMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG -g1" -D CMAKE_C_FLAGS_RELEASE="-O3 -DNDEBUG -g1" \
  ${defines[@]+"${defines[@]}"} >/dev/null
packages=()
if [ "$linux" = true ]; then
  echo "== Linux release build"
  cmake --build "$here/build/linux-release" --target deb quorvane-verify
  # The symbols stay beside the release, out of the package: crash reports name their build id.
  mkdir -p "$out/symbols"
  for program in app/quorvane app/quorvane-watcher; do
    build_id=$(readelf -n "$here/build/linux-release/$program" | sed -n 's/^ *Build ID: *//p')
    [ -n "$build_id" ] || die "$program has no build id"
    objcopy --only-keep-debug "$here/build/linux-release/$program" "$out/symbols/$build_id.debug"
  done
  cp "$here/build/linux-release/$deb_name" "$out/$deb_name"
  packages+=("$deb_name")
else
  cmake --build "$here/build/linux-release" --target quorvane-verify
fi
if [ "$windows" = true ]; then
  echo "== Windows release build"
  cmake --preset windows-release --fresh -D QUORVANE_VERSION="$version" -D QUORVANE_UPDATE_PUBKEY="$pubkey" \
    -D QUORVANE_SUMATRA_EXE="$sumatra" -D QUORVANE_AUTHENTICODE_PKCS12="$pkcs12" \
    ${defines[@]+"${defines[@]}"} >/dev/null
  cmake --build "$here/build/windows-release" --target installer msi
  cp "$here/build/windows-release/$setup_name" "$out/$setup_name"
  cp "$here/build/windows-release/$msi_name" "$out/$msi_name"
  packages+=("$setup_name" "$msi_name")
  mkdir -p "$out/policies/en-US"
  cp "$here/packaging/windows/policies/quorvane.admx" "$out/policies/quorvane.admx"
  cp "$here/packaging/windows/policies/en-US/quorvane.adml" "$out/policies/en-US/quorvane.adml"
fi

echo "== Signing"
for name in "${packages[@]}"; do
  rm -f "$out/$name.minisig"
  comment=$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$name" "$version")
  if [ -n "${QUORVANE_SIGNING_PASSWORD+set}" ]; then
    printf '%s\n' "$QUORVANE_SIGNING_PASSWORD" |
      minisign -S -s "$secret_key" -m "$out/$name" -x "$out/$name.minisig" -t "$comment" >/dev/null
  else
    minisign -S -s "$secret_key" -m "$out/$name" -x "$out/$name.minisig" -t "$comment" >/dev/null
  fi
done

echo "== latest.json"
python3 - "$out" "$version" "$notes" "$base_url" "$setup_name" "$deb_name" "$msi_name" "$rollout" "$defer_hours" "$critical" "$linux" "$windows" <<'PY'
import base64, datetime, json, os, sys
out, version, notes, base_url, setup, deb, msi, rollout, defer_hours, critical, linux, windows = sys.argv[1:]
def entry(name):
    with open(os.path.join(out, name + ".minisig"), "rb") as f:
        return {"url": base_url + name, "signature": base64.b64encode(f.read()).decode()}
release = {
    "version": version,
    "notes": notes,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {},
}
if windows == "true":
    release["platforms"].update({
        "windows-x86_64-nsis": entry(setup),
        "windows-x86_64-msi": entry(msi),
        "windows-x86_64": entry(setup),
    })
if linux == "true":
    release["platforms"].update({"linux-x86_64-deb": entry(deb), "linux-x86_64": entry(deb)})
def write(path, value):
    with open(path + ".part", "w") as f:
        json.dump(value, f, indent=2)
        f.write("\n")
    os.replace(path + ".part", path)
os.makedirs(os.path.join(out, "releases"), exist_ok=True)
write(os.path.join(out, "releases", version + ".json"), release)
# Members are only ever added to latest.json: programs in the field ignore the ones they do not know.
manifest = dict(release, releases=base_url + "releases/")
if rollout:
    manifest["rollout"] = {"percent": int(rollout), "halted": False}
if defer_hours:
    hours = float(defer_hours)
    manifest["defer_hours"] = int(hours) if hours.is_integer() else hours
if critical == "true":
    manifest["critical"] = True
write(os.path.join(out, "latest.json"), manifest)
PY

echo "== Checking every entry"
verify=$here/build/linux-release/quorvane-verify
python3 - "$out/latest.json" "$base_url" <<'PY' | while IFS=$'\t' read -r platform name signature; do
import json, sys
manifest = json.load(open(sys.argv[1]))
for platform, entry in manifest["platforms"].items():
    name = entry["url"][len(sys.argv[2]):]
    print("%s\t%s\t%s" % (platform, name, entry["signature"]))
PY
  "$verify" "$pubkey" "$signature" "$out/$name" "$version" >/dev/null || die "$platform: the program's own check refuses $name"
  minisign -V -H -q -p "$public_key" -m "$out/$name" -x "$out/$name.minisig" || die "$platform: minisign refuses $name"
  echo "$platform: $name verified"
done
echo "release $version: $out/latest.json"
