#!/usr/bin/env python3
"""quorvane-verify KEY SIGNATURE PACKAGE VERSION against packages and signatures made by minisign."""
import argparse
import base64
import os
import shutil
import subprocess
import sys

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def b64(path):
    with open(path, "rb") as f:
        return base64.b64encode(f.read()).decode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--verify", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    key = os.path.join(args.fixtures, "minisign", "test.key")
    pub = b64(os.path.join(args.fixtures, "minisign", "test.pub"))

    def made(name, size):
        path = os.path.join(args.work, name)
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        return path

    def signature_of(path, legacy=False):
        sig = path + (".legacy" if legacy else "") + ".minisig"
        comment = f"timestamp:1700000000\tfile:{os.path.basename(path)}\tversion:0.2.0"
        subprocess.run(["minisign", "-S"] + (["-l"] if legacy else []) +
                       ["-s", key, "-m", path, "-x", sig, "-t", comment],
                       check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        return b64(sig)

    def run(signature, package, version="0.2.0"):
        done = subprocess.run([args.verify, pub, signature, package, version], capture_output=True, text=True)
        return done.returncode, done.stdout, done.stderr

    # Sizes around the tool's read blocks (256 KiB): none, less than one, several and a bit.
    for size in (0, 1000, 3 * 256 * 1024, 3 * 256 * 1024 + 17):
        name = f"quorvane_0.2.0_{size}.deb"
        package = made(name, size)
        signature = signature_of(package)
        check(run(signature, package) == (0, f"ok {name}\n", ""), f"a prehashed package of {size} bytes verifies")

        with open(package, "r+b") as f:  # the last byte changed
            if size:
                f.seek(size - 1)
                last = f.read(1)
                f.seek(size - 1)
                f.write(bytes([last[0] ^ 1]))
            else:
                f.write(b"x")
        check(run(signature, package) == (1, "", f"FAIL {package}: the package signature does not match\n"),
              f"a changed package of {size} bytes is refused")

    package = made("quorvane_0.2.0_amd64.deb", 2 * 256 * 1024 + 5)
    signature, legacy = signature_of(package), signature_of(package, legacy=True)
    check(run(legacy, package) == (1, "", f"FAIL {package}: the signature is not prehashed\n"),
          "a legacy signature that verifies is still refused as not prehashed")
    other_legacy = signature_of(made("other.deb", 600 * 1024), legacy=True)
    check(run(other_legacy, package) == (1, "", f"FAIL {package}: the package signature does not match\n"),
          "a legacy signature over other bytes does not match")
    check(run(signature, package, "0.2.1") ==
          (1, "", f"FAIL {package}: the trusted comment names another version: "
                  "timestamp:1700000000\tfile:quorvane_0.2.0_amd64.deb\tversion:0.2.0\n"),
          "another version is refused")
    renamed = os.path.join(args.work, "quorvane_0.2.1_amd64.deb")
    shutil.copy(package, renamed)
    check(run(signature, renamed)[0:2] == (1, "") and "names another file" in run(signature, renamed)[2],
          "a package under another name is refused")
    missing = os.path.join(args.work, "missing.deb")
    check(run(signature, missing) == (1, "", f"FAIL {missing}: cannot be read\n"), "a missing package cannot be read")
    check(run("bm90IGEgc2lnbmF0dXJl", package)[2].startswith(f"FAIL {package}: the signature is unusable: "),
          "an unusable signature is told")
    check(run(signature, package) == (0, "ok quorvane_0.2.0_amd64.deb\n", ""), "the package itself verifies")

    print("release_verify:", "failed" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
