#!/usr/bin/env python3
"""The update watcher under Wine with real setup programs: a 0.2.0 that aborts at start is taken
back to 0.1.1 after its two trial starts.

    test_revert.py --build-script packaging/windows/build_installer.cmake --makensis PATH
        --old DIR --new DIR --sumatra EXE --loader DLL --watcher EXE --sodium DLL --icon ICO
        --wrestool PATH --work DIR

The setup programs are made by the release tool's packaging script around the stand-ins of
quorvane.exe and carry the real watcher. 0.1.1 is installed by hand, which keeps its setup
program with its SHA-256; then the watcher, copied into the data folder as the program copies it
before a hand-off, runs the 0.2.0 setup program, starts 0.2.0 twice (it aborts), checks the kept
0.1.1 setup program against its digest and runs it with /S /UPDATE /R. Exits non-zero listing
every failed check.
"""
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_installer as base  # noqa: E402
from test_installer import (UNINSTALL_KEY, check, file_version, records, reg_value, sha256,  # noqa: E402
                            unix_path, wait_for, windows_path, wine)


def build_setup(work, version, program_dir):
    out = os.path.join(work, "quorvane-%s-setup.exe" % version)
    opts = base.opts
    runtime = "|".join([opts.loader, opts.watcher, opts.sodium])
    subprocess.run(["cmake", "-D", "VERSION=" + version, "-D", "PROGRAM=" + os.path.join(program_dir, "quorvane.exe"),
                    "-D", "RUNTIME_FILES=" + runtime, "-D", "SUMATRA=" + opts.sumatra, "-D", "ICON=" + opts.icon,
                    "-D", "WORK_DIR=" + os.path.join(work, "build-" + version), "-D", "OUT_FILE=" + out,
                    "-D", "MAKENSIS=" + opts.makensis, "-P", opts.build_script],
                   check=True, stdout=subprocess.DEVNULL)
    return out


def run_cases(work, log):
    old_setup = build_setup(work, "0.1.1", base.opts.old)
    new_setup = build_setup(work, "0.2.0", base.opts.new)
    local = wine("cmd", "/c", "echo", "%LOCALAPPDATA%").stdout.strip()
    install_win = local + r"\Programs\quorvane"
    install = unix_path(install_win)
    program_win = install_win + r"\quorvane.exe"
    data_win = local + r"\com.quorvane.pos"
    data = unix_path(data_win)
    wine("reg", "delete", UNINSTALL_KEY, "/f")
    shutil.rmtree(install, ignore_errors=True)
    shutil.rmtree(data, ignore_errors=True)

    # --- 0.1.1 by hand: the setup program keeps a copy of itself with its SHA-256.
    result = wine(old_setup, "/S")
    check(result.returncode == 0, "0.1.1 /S ends with 0 (got %d)" % result.returncode)
    kept = os.path.join(data, "packages", "0.1.1")
    kept_setup = os.path.join(kept, "quorvane-0.1.1-setup.exe")
    check(os.path.isfile(kept_setup) and sha256(kept_setup) == sha256(old_setup),
          "the hand-run setup program is kept in packages\\0.1.1")
    digest = open(os.path.join(kept, "package.sha256")).read().strip() if os.path.isfile(
        os.path.join(kept, "package.sha256")) else None
    check(digest == sha256(old_setup), "its SHA-256 is recorded at install time (got %s)" % digest)

    # --- What the program does before it hands over: the watcher and its libraries copied out,
    # the plan written, the trial of 0.2.0 noted.
    packages = os.path.join(data, "packages")
    for name in ("quorvane-watcher.exe", "libsodium.dll"):
        shutil.copy(os.path.join(install, name), os.path.join(packages, name))
    plan = {"data_folder": data_win, "from": "0.1.1", "to": "0.2.0", "installer": windows_path(new_setup),
            "installer_parameters": "/S /UPDATE /ARGS --linger -1", "program": program_win,
            "arguments": ["--linger", "-1"], "pubkey": "", "require_signed_version": True}
    with open(os.path.join(packages, "watch.json"), "w") as f:
        json.dump(plan, f)
    with open(os.path.join(data, "trial.json"), "w") as f:
        json.dump({"version": "0.2.0", "previous": "0.1.1", "failures": 0, "start": None, "good": False,
                   "revert_attempted": False, "last_failure": ""}, f)

    base.env["QUORVANE_TEST_FAULT"] = "0.2.0:abort"
    started = time.monotonic()
    # Not captured: 0.1.1, started at the end, would hold the pipes open for ever.
    watcher = subprocess.run(["wine", data_win + r"\packages\quorvane-watcher.exe", "--after-update",
                              data_win + r"\packages\watch.json"], env=base.env, timeout=400,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    running_again = wait_for(lambda: [r for r in records(log) if r["event"] == "start" and r["version"] == "0.1.1"], 60)
    print("     from the update's hand-off to 0.1.1 running again: %.1f s" % (time.monotonic() - started), flush=True)
    check(watcher.returncode == 0, "the watcher ends with 0 (got %d)" % watcher.returncode)
    starts = [(r["version"], r["args"]) for r in records(log) if r["event"] == "start"]
    check([v for v, _ in starts] == ["0.2.0", "0.2.0", "0.1.1"],
          "0.2.0 was started twice for its trial, then 0.1.1 (starts %s)" % starts)
    check(running_again and running_again[0]["args"] == ["--linger", "-1"],
          "0.1.1 runs again with the program's arguments (got %s)" % running_again)
    check(reg_value(UNINSTALL_KEY, "DisplayVersion") == ("REG_SZ", "0.1.1"), "DisplayVersion reads 0.1.1 again")
    check(file_version(os.path.join(install, "quorvane.exe")) == "0.1.1",
          "the executable's version reads 0.1.1 (got %s)" % file_version(os.path.join(install, "quorvane.exe")))
    with open(os.path.join(data, "quorvane.log"), encoding="utf-8", errors="replace") as f:
        text = f.read()
    check(text.count("trial start of version 0.2.0 failed: it ended with exit code 3") == 2,
          "the log names both failed trial starts")
    check("version 0.2.0 failed 2 trial starts in a row" in text and
          "version 0.1.1 is installed again in place of version 0.2.0" in text, "the log names the revert")
    with open(os.path.join(data, "reverted.json")) as f:
        record = json.load(f)
    check(record["versions"][0]["version"] == "0.2.0" and record["last"]["to"] == "0.1.1",
          "reverted.json records 0.2.0 as taken back (got %s)" % record)
    with open(os.path.join(data, "trial.json")) as f:
        trial = json.load(f)
    check(trial["revert_attempted"] and trial["failures"] == 2, "the trial records one revert attempt")

    # --- A second watcher run for the same version does nothing: one attempt per version.
    again = wine(data_win + r"\packages\quorvane-watcher.exe", "--revert", data_win + r"\packages\watch.json")
    check(again.returncode == 0 and len([r for r in records(log) if r["event"] == "start"]) == 3,
          "a second revert of 0.2.0 is not attempted")

    # --- A kept package that fails its digest is not run: the broken version stays.
    with open(os.path.join(data, "trial.json"), "w") as f:
        json.dump({"version": "0.2.0", "previous": "0.1.1", "failures": 2, "start": None, "good": False,
                   "revert_attempted": False, "last_failure": "test"}, f)
    with open(kept_setup, "ab") as f:
        f.write(b"changed")
    refused = wine(data_win + r"\packages\quorvane-watcher.exe", "--revert", data_win + r"\packages\watch.json")
    check(refused.returncode == 2 and len([r for r in records(log) if r["event"] == "start"]) == 3,
          "a kept setup program whose SHA-256 differs is not run (exit %d)" % refused.returncode)
    wine("taskkill", "/f", "/im", "quorvane.exe")


def main():
    return base.run_with_options(("build-script", "makensis", "old", "new", "sumatra", "loader", "watcher", "sodium",
                                  "icon", "wrestool", "work"), run_cases)


if __name__ == "__main__":
    sys.exit(main())
