#!/usr/bin/env python3
"""The update watcher under Wine with real setup programs: a 0.2.0 that aborts at start is taken
back to 0.1.1 after its two trial starts.

    test_revert.py --build-script packaging/windows/build_installer.cmake --makensis PATH
        --old DIR --new DIR --sumatra EXE --loader DLL --watcher EXE --sodium DLL
        --needs-loader DIR --icon ICO --wrestool PATH --work DIR

The setup programs are made by the release tool's packaging script around the stand-ins of
quorvane.exe and carry the real watcher. 0.1.1 is installed by hand, which keeps its setup
program with its SHA-256; then the watcher, copied into the data folder as the program copies it
before a hand-off, runs the 0.2.0 setup program, starts 0.2.0 twice, checks the kept 0.1.1 setup
program against its digest and runs it with /S /UPDATE /R: for a 0.2.0 that aborts, one that
hangs before its window, and one that cannot start because WebView2Loader.dll is missing. Exits
non-zero listing every failed check.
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


def build_setup(work, version, program_dir, name=None, loader=True):
    out = os.path.join(work, "quorvane-%s-setup.exe" % version if name is None else name)
    opts = base.opts
    runtime = "|".join(([opts.loader] if loader else []) + [opts.watcher, opts.sodium])
    subprocess.run(["cmake", "-D", "VERSION=" + version, "-D", "PROGRAM=" + os.path.join(program_dir, "quorvane.exe"),
                    "-D", "RUNTIME_FILES=" + runtime, "-D", "SUMATRA=" + opts.sumatra, "-D", "ICON=" + opts.icon,
                    "-D", "WORK_DIR=" + os.path.join(work, "build-" + os.path.basename(out)), "-D", "OUT_FILE=" + out,
                    "-D", "MAKENSIS=" + opts.makensis, "-P", opts.build_script],
                   check=True, stdout=subprocess.DEVNULL)
    return out


class Till:
    """The Windows folders of the test's user."""

    def __init__(self):
        local = wine("cmd", "/c", "echo", "%LOCALAPPDATA%").stdout.strip()
        self.install_win = local + r"\Programs\quorvane"
        self.install = unix_path(self.install_win)
        self.program_win = self.install_win + r"\quorvane.exe"
        self.data_win = local + r"\com.quorvane.pos"
        self.data = unix_path(self.data_win)
        self.watcher_win = self.data_win + r"\packages\quorvane-watcher.exe"
        self.plan_win = self.data_win + r"\packages\watch.json"

    def starts(self, log):
        return [r["version"] for r in records(log) if r["event"] == "start"]


def install_by_hand(till, old_setup, log):
    """A fresh 0.1.1 installed by hand: it keeps its setup program with its SHA-256."""
    wine("taskkill", "/f", "/im", "quorvane.exe")
    wine("reg", "delete", UNINSTALL_KEY, "/f")
    shutil.rmtree(till.install, ignore_errors=True)
    shutil.rmtree(till.data, ignore_errors=True)
    if os.path.exists(log):
        os.remove(log)
    result = wine(old_setup, "/S")
    return check(result.returncode == 0, "0.1.1 /S ends with 0 (got %d)" % result.returncode)


def hand_over(till, new_setup):
    """What the program does before it hands over: the watcher and its library copied out, the plan
    written, the trial of 0.2.0 noted."""
    packages = os.path.join(till.data, "packages")
    for name in ("quorvane-watcher.exe", "libsodium.dll"):
        shutil.copy(os.path.join(till.install, name), os.path.join(packages, name))
    plan = {"data_folder": till.data_win, "from": "0.1.1", "to": "0.2.0", "installer": windows_path(new_setup),
            "installer_parameters": "/S /UPDATE /ARGS --linger -1", "program": till.program_win,
            "arguments": ["--linger", "-1"], "pubkey": "", "require_signed_version": True}
    with open(os.path.join(packages, "watch.json"), "w") as f:
        json.dump(plan, f)
    with open(os.path.join(till.data, "trial.json"), "w") as f:
        json.dump({"version": "0.2.0", "previous": "0.1.1", "failures": 0, "start": None, "good": False,
                   "revert_attempted": False, "last_failure": ""}, f)
    started = time.monotonic()
    # Not captured: 0.1.1, started at the end, would hold the pipes open for ever.
    watcher = subprocess.run(["wine", till.watcher_win, "--after-update", till.plan_win], env=base.env, timeout=400,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return watcher.returncode, started


def revert_case(till, log, old_setup, new_setup, what, fault, failed_because, before=None):
    print("---- a 0.2.0 that %s" % what, flush=True)
    if not install_by_hand(till, old_setup, log):
        return
    if before:
        before()
    base.env.pop("QUORVANE_TEST_FAULT", None)
    if fault:
        base.env["QUORVANE_TEST_FAULT"] = "0.2.0:" + fault
    code, started = hand_over(till, new_setup)
    running_again = wait_for(lambda: [r for r in records(log) if r["event"] == "start" and r["version"] == "0.1.1"], 60)
    print("     from the update's hand-off to 0.1.1 running again: %.1f s" % (time.monotonic() - started), flush=True)
    check(code == 0, "%s: the watcher ends with 0 (got %d)" % (what, code))
    # A version that cannot start records nothing, so only what did start is listed.
    expected = ["0.1.1"] if fault is None else ["0.2.0", "0.2.0", "0.1.1"]
    check(till.starts(log) == expected, "%s: the starts are %s (got %s)" % (what, expected, till.starts(log)))
    check(running_again and running_again[0]["args"] == ["--linger", "-1"],
          "%s: 0.1.1 runs again with the program's arguments (got %s)" % (what, running_again))
    check(reg_value(UNINSTALL_KEY, "DisplayVersion") == ("REG_SZ", "0.1.1"), "%s: DisplayVersion reads 0.1.1" % what)
    check(file_version(os.path.join(till.install, "quorvane.exe")) == "0.1.1",
          "%s: the executable's version reads 0.1.1" % what)
    with open(os.path.join(till.data, "quorvane.log"), encoding="utf-8", errors="replace") as f:
        text = f.read()
    failed = [line for line in text.splitlines() if "trial start of version 0.2.0 failed: " + failed_because in line]
    check(len(failed) == 2, "%s: the log names both failed trial starts (%s)" % (what, failed))
    check("version 0.2.0 failed 2 trial starts in a row" in text and
          "version 0.1.1 is installed again in place of version 0.2.0" in text, "%s: the log names the revert" % what)
    with open(os.path.join(till.data, "reverted.json")) as f:
        record = json.load(f)
    check(record["versions"][0]["version"] == "0.2.0" and record["last"]["to"] == "0.1.1",
          "%s: reverted.json records 0.2.0 as taken back (got %s)" % (what, record))


def run_cases(work, log):
    old_setup = build_setup(work, "0.1.1", base.opts.old)
    new_setup = build_setup(work, "0.2.0", base.opts.new)
    unstartable = build_setup(work, "0.2.0", base.opts.needs_loader, "quorvane-0.2.0-no-loader-setup.exe",
                              loader=False)
    till = Till()

    if install_by_hand(till, old_setup, log):
        kept = os.path.join(till.data, "packages", "0.1.1")
        kept_setup = os.path.join(kept, "quorvane-0.1.1-setup.exe")
        check(os.path.isfile(kept_setup) and sha256(kept_setup) == sha256(old_setup),
              "the hand-run setup program is kept in packages\\0.1.1")
        digest_file = os.path.join(kept, "package.sha256")
        digest = open(digest_file).read().strip() if os.path.isfile(digest_file) else None
        check(digest == sha256(old_setup), "its SHA-256 is recorded at install time (got %s)" % digest)

    revert_case(till, log, old_setup, new_setup, "aborts at start", "abort", "it ended with exit code 3")
    with open(os.path.join(till.data, "trial.json")) as f:
        trial = json.load(f)
    check(trial["revert_attempted"] and trial["failures"] == 2, "the trial records one revert attempt")
    # A second watcher run for the same version does nothing: one attempt per version.
    again = wine(till.watcher_win, "--revert", till.plan_win)
    check(again.returncode == 0 and till.starts(log) == ["0.2.0", "0.2.0", "0.1.1"],
          "a second revert of 0.2.0 is not attempted")
    # A kept package that fails its digest is not run: the broken version stays.
    with open(os.path.join(till.data, "trial.json"), "w") as f:
        json.dump({"version": "0.2.0", "previous": "0.1.1", "failures": 2, "start": None, "good": False,
                   "revert_attempted": False, "last_failure": "test"}, f)
    with open(os.path.join(till.data, "packages", "0.1.1", "quorvane-0.1.1-setup.exe"), "ab") as f:
        f.write(b"changed")
    refused = wine(till.watcher_win, "--revert", till.plan_win)
    check(refused.returncode == 2 and till.starts(log) == ["0.2.0", "0.2.0", "0.1.1"],
          "a kept setup program whose SHA-256 differs is not run (exit %d)" % refused.returncode)

    # The watcher ends a start that shows no page; the test build shortens its 90 s.
    base.env["QUORVANE_TEST_TRIAL_SECONDS"] = "2:2"
    revert_case(till, log, old_setup, new_setup, "hangs before its window", "hang", "it showed no page within 2 s")
    del base.env["QUORVANE_TEST_TRIAL_SECONDS"]

    # Without WebView2Loader.dll beside it this 0.2.0 cannot even start: only the watcher sees it.
    def no_loader():
        os.remove(os.path.join(till.install, "WebView2Loader.dll"))
    revert_case(till, log, old_setup, unstartable, "cannot start without WebView2Loader.dll", None,
                "it ended with exit code", before=no_loader)
    wine("taskkill", "/f", "/im", "quorvane.exe")


def main():
    return base.run_with_options(("build-script", "makensis", "old", "new", "sumatra", "loader", "watcher", "sodium",
                                  "needs-loader", "icon", "wrestool", "work"), run_cases)


if __name__ == "__main__":
    sys.exit(main())
