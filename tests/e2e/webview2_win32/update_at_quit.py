"""Quitting with an update ready, under Wine: the real program, the stand-in engine, an HTTPS update
server and a setup program that records how it was started.

The till works while a newer release appears: the program's own periodic check downloads and
verifies it, keeps it ready, and does not interrupt the open window. Closing the window hands it to
the setup program with /UPDATE, as a quit must."""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(here))
sys.path.insert(0, os.path.join(os.path.dirname(here), "update_flow"))
from support import check, wait_for  # noqa: E402
from update_flow_e2e import MANIFEST_PATH, UPDATE_PORT, UpdateServer, port_open  # noqa: E402

SETUP_PATH = "/downloads/quorvane-0.2.0-setup.exe"
SETUP_URL = "https://downloads.quorvane.test:%d%s" % (UPDATE_PORT, SETUP_PATH)


def manifest(version, signature):
    return json.dumps({"version": version, "notes": "Fixes.", "pub_date": "2026-01-05T10:00:00Z",
                       "platforms": {"windows-x86_64-nsis": {"url": SETUP_URL, "signature": signature}}}).encode()


def signed_setup(work, setup_standin, secret_key):
    package = os.path.join(work, "quorvane-0.2.0-setup.exe")
    shutil.copy(setup_standin, package)
    subprocess.run(["minisign", "-S", "-s", secret_key, "-m", package, "-x", package + ".minisig",
                    "-t", "quorvane 0.2.0"], check=True, stdout=subprocess.DEVNULL)
    with open(package, "rb") as f, open(package + ".minisig", "rb") as sig:
        return f.read(), base64.b64encode(sig.read()).decode()


def quit_hands_off_update(args, run_program, env):
    """`run_program(env)` starts the program from the test folder and returns its Run."""
    if not check(not port_open(UPDATE_PORT), "nothing listens on the update port %d before the quit case" % UPDATE_PORT):
        return
    work = tempfile.mkdtemp(prefix="qw-quit-", dir="/tmp")
    setup, signature = signed_setup(work, args.setup_standin, os.path.join(args.fixtures, "minisign", "test.key"))
    record = os.path.join(work, "setup-started.jsonl")
    # Nothing newer at start: the start-up check, which would hand off at once, finds the running version.
    routes = {MANIFEST_PATH: manifest("0.1.1", signature), SETUP_PATH: setup}
    server = UpdateServer(os.path.join(args.fixtures, "tls"), routes)
    # A check every second; the till never counts as idle, so only the quit can install.
    run = run_program(dict(env, QUORVANE_STANDIN_UPDATE_TIMING="1:86400", QUORVANE_STANDIN_LOG=record))
    log_path = None
    try:
        if not check(run.engine is not None, "quit case: the program starts with the stand-in engine"):
            return
        engine = run.engine
        navigate = engine.wait_event(lambda e: e.get("event") == "navigate")
        engine.call("load", url=navigate["url"] if navigate else "https://pos.quorvane.test/login")
        data = engine.call("environment").get("local_app_data", "") + "\\com.quorvane.pos"
        data = subprocess.run([args.wine_run, "winepath", "-u", data], capture_output=True, text=True).stdout.strip()
        log_path = os.path.join(data, "quorvane.log")

        def log():
            with open(log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        check(wait_for(lambda: MANIFEST_PATH in server.requests(complete_only=True), 30),
              "quit case: the program asks the update server over TLS")
        routes[MANIFEST_PATH] = manifest("0.2.0", signature)
        ready = wait_for(lambda: "version 0.2.0 is ready" in log(), 30, step=0.25)
        check(ready, "quit case: a periodic check downloads, verifies and keeps 0.2.0 ready")
        time.sleep(2)
        check(not os.path.exists(record) and run.proc.poll() is None,
              "quit case: nothing is handed off while the window is open")
        started = time.monotonic()
        code = run.end()
        check(code == 0, f"quit case: closing the window ends the program with 0 (got {code})")
        check(wait_for(lambda: os.path.exists(record), 30), "quit case: closing the window starts the setup program")
        with open(record) as f:
            calls = [json.loads(line) for line in f if line.strip()]
        arguments = calls[0]["args"] if calls else []
        # The default install mode is passive: a progress bar, no questions.
        check(len(calls) == 1 and arguments[:3] == ["/P", "/R", "/UPDATE"],
              f"quit case: the setup program runs once with /P /R /UPDATE (got {calls})")
        print(f"     from the closed window to the setup program's start: {time.monotonic() - started:.1f} s")
        check("installing version 0.2.0 because the program quits" in log(), "quit case: the quit install is logged")
        check(server.requests().count(SETUP_PATH) == 1,
              f"quit case: the package was downloaded once (requests {server.requests()})")
    finally:
        if run.proc.poll() is None:
            run.end()
        server.stop()
        # What was ready is gone with the hand-off; nothing of it may reach a later start.
        if log_path:
            shutil.rmtree(os.path.join(os.path.dirname(log_path), "update"), ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)
