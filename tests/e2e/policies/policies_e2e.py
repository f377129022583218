#!/usr/bin/env python3
"""The policy file of a test build read by the real program, against the HTTPS stand-in update server.

    policies_e2e.py --program PATH --fixtures DIR --standin demo/standin.py --policy-file PATH --work DIR

Run under scripts/with-display. Each case writes the build's stand-in policy file, starts the program
with a newer signed package on offer, and removes the file again. UpdatesEnabled 0: no request reaches
the server and the till keeps running, with a malformed value beside it logged once by name. A policy
endpoint on the download host: the program asks it instead of the built-in one. A policy endpoint on a
foreign host: ignored and logged, the built-in endpoint is asked. An install window that excludes now:
the update offered at start-up is made ready and waits, then quitting installs it. Exits non-zero
listing every failed check.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(here))
sys.path.insert(0, os.path.join(os.path.dirname(here), "update_flow"))
from support import check, failures, port_open, run, wait_for  # noqa: E402
from update_flow_e2e import (APP_PORT, MANIFEST_PATH, PACKAGE_PATH, UPDATE_PORT, Context, Fixtures,  # noqa: E402
                             Launch, UpdateServer, main_windows, manifest)

POLICY_MANIFEST_PATH = "/it/latest.json"


def log_lines(env, area):
    path = os.path.join(env["XDG_DATA_HOME"], "com.quorvane.pos", "quorvane.log")
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return [line for line in f.read().splitlines() if " %s: " % area in line]
    except OSError:
        return []


def run_case(ctx, name, policies, expected_requests, update_logged, policy_logged=()):
    """Starts the program under `policies` with 0.2.0 on offer at both manifest paths; checks the
    requests the server saw, one update line containing `update_logged`, and one policy line for
    each text of `policy_logged`."""
    case_dir = ctx.case_dir(name)
    with open(ctx.policy_file, "w") as f:
        json.dump(policies, f)
    offer = manifest("0.2.0", ctx.fx.other_signature)  # refused at download, should it get that far
    server = UpdateServer(ctx.tls, {MANIFEST_PATH: offer, POLICY_MANIFEST_PATH: offer,
                                    PACKAGE_PATH: ctx.fx.package})
    policy_before = len(log_lines(ctx.env, "policy"))
    launch = Launch(ctx.program, ctx.env, case_dir)
    try:
        windows = wait_for(main_windows, 25)
        check(len(windows) == 1, f"{name}: the main window opens (found {windows})")
        wait_for(lambda: any(update_logged in line for line in launch.update_lines()), 20)
        time.sleep(1.5)  # a request after the logged outcome would have come by now
        requests = server.requests()
        check(requests == expected_requests, f"{name}: the server was asked for exactly {expected_requests} "
              f"(got {requests})")
        lines = launch.update_lines()
        check(len([line for line in lines if update_logged in line]) == 1,
              f"{name}: one update line says {update_logged!r} (got {lines})")
        policy_lines = log_lines(ctx.env, "policy")[policy_before:]
        for text in policy_logged:
            check(len([line for line in policy_lines if text in line]) == 1,
                  f"{name}: one policy line says {text!r} (got {policy_lines})")
        check(launch.process.poll() is None, f"{name}: the program keeps running (exit code {launch.process.poll()})")
        check(launch.calls() is None, f"{name}: nothing was opened")
    finally:
        launch.close()
        server.stop()
        os.remove(ctx.policy_file)


def window_excluding_now():
    """An install window of an hour that starts two hours from now, in local time."""
    now = time.localtime()
    start = (now.tm_hour * 60 + now.tm_min + 120) % 1440
    end = (start + 60) % 1440
    return "%02d:%02d-%02d:%02d" % (start // 60, start % 60, end // 60, end % 60)


def install_window_waits(ctx, name):
    """Outside the install window a release offered at start-up becomes ready but waits, though the
    till is idle; quitting installs it."""
    case_dir = ctx.case_dir(name)
    with open(ctx.policy_file, "w") as f:
        json.dump({"UpdateInstallWindow": window_excluding_now()}, f)
    server = UpdateServer(ctx.tls, {MANIFEST_PATH: manifest("0.2.0", ctx.fx.signature), PACKAGE_PATH: ctx.fx.package})
    # A check every second, and no input needed: only the window keeps the update back.
    launch = Launch(ctx.program, dict(ctx.env, QUORVANE_STANDIN_UPDATE_TIMING="1:0"), case_dir)
    try:
        ready = wait_for(lambda: [line for line in launch.update_lines() if "version 0.2.0 is ready" in line], 30)
        check(ready, f"{name}: the start-up check makes 0.2.0 ready instead of installing it")
        check(ready and "outside the install window it installs only when the program quits or at its deadline" in
              ready[0] and "at the next start-up" not in ready[0],
              f"{name}: the log says what installs it outside the window (got {ready})")
        time.sleep(3)
        check(launch.process.poll() is None and launch.calls() is None,
              f"{name}: outside the window the idle till does not install it (exit {launch.process.poll()}, "
              f"opened {launch.calls()})")
        windows = wait_for(main_windows, 10)
        if check(windows and len(windows) == 1, f"{name}: one main window"):
            run("xdotool", "windowactivate", "--sync", windows[0])
            run("xdotool", "key", "--clearmodifiers", "alt+F4")
        code = launch.exit_code(15)
        calls = wait_for(launch.calls, 10) or []  # the opener records its call as it starts
        check(code == 0 and len(calls) == 1 and calls[0]["args"][0].endswith("quorvane-0.2.0-installer.deb"),
              f"{name}: quitting installs it (exit {code}, opened {calls})")
    finally:
        launch.close()
        server.stop()
        os.remove(ctx.policy_file)


DEADLINE = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")


def deadline_kept_across_starts(ctx, name):
    """A till restarted outside its install window keeps the deadline its update got when it first
    became ready; a package kept before that moment was recorded takes its first start's."""
    case_dir = ctx.case_dir(name)
    env = dict(ctx.env, XDG_DATA_HOME=os.path.join(case_dir, "data"), QUORVANE_STANDIN_UPDATE_TIMING="600:0")
    with open(ctx.policy_file, "w") as f:
        json.dump({"UpdateInstallWindow": window_excluding_now()}, f)
    server = UpdateServer(ctx.tls, {MANIFEST_PATH: manifest("0.2.0", ctx.fx.signature), PACKAGE_PATH: ctx.fx.package})
    about = os.path.join(env["XDG_DATA_HOME"], "com.quorvane.pos", "update", "package.json")

    def deadline_of_a_start(start):
        launch = Launch(ctx.program, env, os.path.join(case_dir, str(start)))
        try:
            lines = wait_for(lambda: [line for line in launch.update_lines() if "version 0.2.0 is ready" in line], 30)
            found = DEADLINE.search(lines[0]) if lines else None
            check(found and launch.calls() is None, f"{name}: start {start} makes 0.2.0 ready and waits (got {lines})")
            return found and found.group(0)
        finally:
            launch.close()  # switched off
            time.sleep(2)   # so that a deadline counted from a later start would differ

    try:
        first = deadline_of_a_start(1)
        again = deadline_of_a_start(2)
        check(first and again == first, f"{name}: the next start keeps the deadline {first} (got {again})")
        with open(about) as f:
            described = json.load(f)
        check("ready_at" in described, f"{name}: the moment it became ready is kept beside the package ({described})")
        described.pop("ready_at", None)
        with open(about, "w") as f:
            json.dump(described, f)
        older = deadline_of_a_start(3)
        check(older and older != first, f"{name}: a package kept without that moment takes this start's ({older})")
        later = deadline_of_a_start(4)
        check(later == older, f"{name}: and keeps it at the next start (first {older}, then {later})")
        check(server.requests().count(PACKAGE_PATH) == 1, f"{name}: the package was downloaded once "
              f"(got {server.requests()})")
    finally:
        server.stop()
        os.remove(ctx.policy_file)


CASES = {
    "install_window": install_window_waits,
    "deadline_kept_across_starts": deadline_kept_across_starts,
    "updates_disabled": lambda ctx, name: run_case(
        ctx, name, {"UpdatesEnabled": 0, "UpdateCheckMinutes": "soon"}, [],
        " update: updates turned off by policy", ["policy UpdateCheckMinutes ignored: \"soon\""]),
    "policy_endpoint": lambda ctx, name: run_case(
        ctx, name, {"UpdateEndpoint": "https://downloads.quorvane.test:%d%s" % (UPDATE_PORT, POLICY_MANIFEST_PATH)},
        [POLICY_MANIFEST_PATH, PACKAGE_PATH], " update: download failed: ", ["update endpoint set by policy"]),
    "foreign_endpoint": lambda ctx, name: run_case(
        ctx, name, {"UpdateEndpoint": "https://127.0.0.1:%d%s" % (UPDATE_PORT, POLICY_MANIFEST_PATH)},
        [MANIFEST_PATH, PACKAGE_PATH], " update: download failed: ",
        ["policy UpdateEndpoint ignored", "neither downloads.quorvane.test nor a subdomain of quorvane.test"]),
}


# The test user's folders: data (the log), cache, configuration (autostart) and runtime.
USER_FOLDERS = {"XDG_DATA_HOME": "data", "XDG_CACHE_HOME": "cache", "XDG_CONFIG_HOME": "config",
                "XDG_RUNTIME_DIR": "run"}


def main():
    ap = argparse.ArgumentParser()
    for name in ("program", "fixtures", "standin", "policy-file", "work"):
        ap.add_argument("--" + name, required=True)
    ap.add_argument("--case", action="append", choices=sorted(CASES), help="run only these cases")
    args = ap.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    home = os.path.join(args.work, "home")
    env = dict(os.environ, HOME=home, **{name: os.path.join(home, sub) for name, sub in USER_FOLDERS.items()})
    os.makedirs(env["XDG_RUNTIME_DIR"], 0o700)
    os.makedirs(os.path.dirname(args.policy_file), exist_ok=True)
    if not all(check(not port_open(port), f"port {port} is free before the test") for port in (UPDATE_PORT, APP_PORT)):
        return
    ctx = Context(args, env, Fixtures(args.work, args.fixtures))
    ctx.policy_file = args.policy_file
    standin = subprocess.Popen([sys.executable, args.standin, "--cert", ctx.tls, "--port", str(APP_PORT)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if check(wait_for(lambda: port_open(APP_PORT), 10), f"the hosted-app stand-in listens on {APP_PORT}"):
            for name in args.case or CASES:
                CASES[name](ctx, name)
    finally:
        standin.terminate()
        standin.wait()


if __name__ == "__main__":
    main()
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        sys.exit(1)
