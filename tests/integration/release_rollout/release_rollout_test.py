#!/usr/bin/env python3
"""scripts/release.sh rollout DIR (--percent N | --halt | --resume) against a real signed release folder."""
import argparse
import base64
import json
import os
import shutil
import subprocess
import sys

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    key = os.path.join(args.fixtures, "minisign", "test.key")
    pub = os.path.join(args.fixtures, "minisign", "test.pub")

    package = os.path.join(args.work, "quorvane-0.2.0-setup.exe")
    with open(package, "wb") as f:
        f.write(b"MZ" + os.urandom(8192))
    subprocess.run(["minisign", "-S", "-s", key, "-m", package, "-t", "version:0.2.0"], check=True,
                   stdout=subprocess.DEVNULL)
    with open(package + ".minisig", "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    entry = {"url": "https://downloads.example.test/quorvane-0.2.0-setup.exe", "signature": signature}
    original = {"version": "0.2.0", "notes": "Fixes.", "pub_date": "2026-12-17T08:00:00Z",
                "platforms": {"windows-x86_64-nsis": entry, "windows-x86_64": entry},
                "defer_hours": 8}
    manifest_path = os.path.join(args.work, "latest.json")
    with open(manifest_path, "w") as f:
        json.dump(original, f, indent=2)

    def rollout(*options):
        return subprocess.run(["bash", args.script, "rollout", args.work, *options], capture_output=True, text=True)

    def current():
        with open(manifest_path) as f:
            return json.load(f)

    steps = [(["--percent", "10"], {"percent": 10, "halted": False}),
             (["--halt"], {"percent": 10, "halted": True}),
             (["--percent", "50"], {"percent": 50, "halted": True}),
             (["--resume"], {"percent": 50, "halted": False}),
             (["--percent", "100"], {"percent": 100, "halted": False})]
    for options, expected in steps:
        done = rollout(*options)
        check(done.returncode == 0, "%s: exit %d: %s" % (options, done.returncode, done.stderr))
        now = current()
        check(now.get("rollout") == expected, "%s: rollout %r, expected %r" % (options, now.get("rollout"), expected))
        check({k: v for k, v in now.items() if k != "rollout"} == original, "%s: another member changed" % options)
        for platform, e in now["platforms"].items():
            sig = os.path.join(args.work, "check.minisig")
            with open(sig, "wb") as f:
                f.write(base64.b64decode(e["signature"]))
            verified = subprocess.run(["minisign", "-V", "-q", "-p", pub, "-m", package, "-x", sig])
            check(verified.returncode == 0, "%s: %s's signature no longer verifies" % (options, platform))

    before = current()
    for bad in (["--percent", "101"], ["--percent", "-1"], ["--percent", "5.5"], ["--percent"], ["--stop"], []):
        done = rollout(*bad)
        check(done.returncode != 0, "%s is accepted" % bad)
        check(current() == before, "%s changed the manifest" % bad)
    missing = subprocess.run(["bash", args.script, "rollout", os.path.join(args.work, "nowhere"), "--halt"],
                             capture_output=True, text=True)
    check(missing.returncode != 0 and "latest.json" in missing.stderr, "a missing folder is not named")

    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
