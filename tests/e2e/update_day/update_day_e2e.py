#!/usr/bin/env python3
"""Updates through a working day: the real program on a real display against an HTTPS update server.

    update_day_e2e.py --program PATH --fixtures DIR --work DIR [--case NAME]...

Run under scripts/with-display. The hosted application is a till page served here over HTTPS that
carries out the test's calls of window.quorvane.updater and reports the answers and the update
events. QUORVANE_STANDIN_UPDATE_TIMING shortens the check interval and the idle time (stand-in
builds only). The package is a Debian package signed with minisign at test time; a recording
xdg-open stands in for the installer. Exits non-zero listing every failed check.
"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(here))
sys.path.insert(0, os.path.join(os.path.dirname(here), "update_flow"))
from support import TLSServer, check, failures, port_open, run, tls_context, wait_for  # noqa: E402
from update_flow_e2e import (APP_PORT, MANIFEST_PATH, PACKAGE_PATH, PACKAGE_URL, PLATFORM_KEY, UPDATE_PORT,  # noqa: E402
                             Fixtures, Launch, UpdateServer, main_windows)

PACKAGE_030_PATH = "/pkg-0.3.0.deb"


def manifest(version, fx, rollout=None, url=PACKAGE_URL, **extra):
    body = {"version": version, "notes": "Fixes.", "platforms": {PLATFORM_KEY: {"url": url, "signature": fx.signature}}}
    if rollout is not None:
        body["rollout"] = rollout
    body.update(extra)
    return json.dumps(body).encode()


class Till:
    """The hosted application's till page: a queue of calls for it, and what it reported."""

    def __init__(self, tls_dir):
        till = self
        with open(os.path.join(here, "till.html"), "rb") as f:
            page = f.read()

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def answer(self, body, kind="application/json"):
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Cache-Control", "no-store")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                if self.path.startswith("/login"):
                    return self.answer(page, "text/html; charset=utf-8")
                with till.lock:
                    step = till.queue.pop(0) if till.queue else {}
                self.answer(json.dumps(step).encode())

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))) or b"{}")
                with till.lock:
                    if self.path == "/loaded":
                        till.loads += 1
                    elif self.path == "/event":
                        till.events.append(body)
                    elif self.path == "/result":
                        till.results[body["id"]] = body
                self.answer(b"{}")

        self.lock = threading.Lock()
        self.queue, self.results, self.events, self.loads, self.next_id = [], {}, [], 0, 0
        context = tls_context(os.path.join(tls_dir, "server.pem"), os.path.join(tls_dir, "server.key"))
        self.httpd = TLSServer(("127.0.0.1", APP_PORT), Handler, context)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def reset(self):
        with self.lock:
            self.queue, self.results, self.events, self.loads = [], {}, [], 0

    def call(self, op, *args, timeout=10):
        """The page's answer to updater.<op>(args): {"ok": value} or {"error": text}, or None."""
        with self.lock:
            self.next_id += 1
            step_id = self.next_id
            self.queue.append({"id": step_id, "op": op, "args": list(args)})
        return wait_for(lambda: self.results.get(step_id), timeout)

    def event(self, name, version=None):
        with self.lock:
            return next((e for e in self.events if e["event"] == name and
                         (version is None or e["payload"]["version"] == version)), None)

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Renewer:
    """Renews a hold every second from the page, as a till does while a sale is open."""

    def __init__(self, till, reason, seconds):
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, args=(till, reason, seconds), daemon=True)
        self.thread.start()

    def run(self, till, reason, seconds):
        while not self.stopped.wait(1.0):
            till.call("hold", reason, seconds, timeout=10)  # so that none is still queued after stop()

    def stop(self):
        self.stopped.set()
        self.thread.join()


class Case:
    """One launch with its own update server routes, timing and data folder."""

    def __init__(self, ctx, name, timing, routes=None, data=None):
        self.ctx, self.name = ctx, name
        self.dir = os.path.join(ctx.work, name)
        os.makedirs(self.dir)
        home = os.path.join(self.dir, "home")
        os.makedirs(os.path.join(home, "run"), 0o700)
        self.env = dict(ctx.env, HOME=home, XDG_DATA_HOME=data or os.path.join(home, "data"),
                        XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_RUNTIME_DIR=os.path.join(home, "run"),
                        QUORVANE_STANDIN_UPDATE_TIMING=timing)
        # By default 0.2.0 is published but offered to nobody yet: offer() makes it available.
        self.routes = routes if routes is not None else {
            MANIFEST_PATH: manifest("0.2.0", ctx.fx, rollout={"percent": 0}), PACKAGE_PATH: ctx.fx.package,
            PACKAGE_030_PATH: ctx.fx.package}
        self.server = UpdateServer(ctx.tls, self.routes)
        ctx.till.reset()
        self.launch = Launch(ctx.program, self.env, self.dir)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.launch.close()
        self.server.stop()

    def page_ready(self):
        return check(wait_for(lambda: self.ctx.till.loads >= 1, 30), f"{self.name}: the till page loads")

    def handed_off(self, timeout):
        """The program ends with 0 and the opener got the installer, within `timeout` seconds."""
        code = self.launch.exit_code(timeout)
        calls = wait_for(self.launch.calls, 3) or []
        return code == 0 and len(calls) == 1, code, calls

    def still_running(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if self.launch.process.poll() is not None or self.launch.calls():
                return False
            time.sleep(0.1)
        return True

    def offer(self, version="0.2.0", url=PACKAGE_URL):
        """Publishes `version` and waits until the page hears it is ready."""
        self.routes[MANIFEST_PATH] = manifest(version, self.ctx.fx, url=url)
        return check(wait_for(lambda: self.ctx.till.event("update-ready", version), 20),
                     f"{self.name}: {version} becomes ready")

    def expect_hand_off(self, what, timeout=10):
        done, code, calls = self.handed_off(timeout)
        check(done, f"{self.name}: {what} (exit {code}, opened {calls})")
        return calls

    def logged(self, text, what):
        check(any(text in line for line in self.launch.update_lines()), f"{self.name}: {what}")

    def package_requests(self):
        return [e for e in self.server.entries() if e["path"] != MANIFEST_PATH]

    def manifest_requests(self):
        return [e for e in self.server.entries() if e["path"] == MANIFEST_PATH]


# ---------------------------------------------------------------------------------------------
# Cases. Timing "check:idle" in seconds.

def held_then_released(ctx, name):
    fx = ctx.fx
    routes = {MANIFEST_PATH: manifest("0.1.1", fx), PACKAGE_PATH: fx.package}
    with Case(ctx, name, "2:0", routes) as c:
        if not c.page_ready():
            return
        status = ctx.till.call("status")
        check(status and status.get("ok", {}).get("state") == "idle" and status["ok"]["version"] is None,
              f"{name}: status before any update is idle (got {status})")
        held = ctx.till.call("hold", "sale open", 5)
        check(held and "until" in held.get("ok", {}), f"{name}: hold answers its end (got {held})")
        renewer = Renewer(ctx.till, "sale open", 5)
        c.offer()
        ready = ctx.till.event("update-ready")
        check(ready and ready["payload"]["notes"] == "Fixes." and ready["payload"]["deadline"].endswith("Z"),
              f"{name}: update-ready carries notes and deadline (got {ready})")
        check(len(c.package_requests()) == 1, f"{name}: the package is downloaded once (got {c.package_requests()})")
        check(c.still_running(6), f"{name}: nothing is handed off while the hold is renewed")
        status = ctx.till.call("status")
        check(status and status.get("ok", {}).get("state") == "ready" and status["ok"]["held"] is True and
              status["ok"]["version"] == "0.2.0" and status["ok"]["notes"] == "Fixes.",
              f"{name}: status reports ready, held, the version and notes (got {status})")
        renewer.stop()
        released_at = time.monotonic()
        ctx.till.call("release")
        c.expect_hand_off("after release the update is handed off within seconds")
        check(time.monotonic() - released_at < 5, f"{name}: the hand-off came {time.monotonic() - released_at:.1f} s "
              "after the release")
        check(all(e["cache_control"] == "no-cache" for e in c.manifest_requests()),
              f"{name}: every manifest request carries Cache-Control: no-cache")
        c.logged('held by "sale open"', "the hold is logged with its reason")
        c.logged("installing version 0.2.0 because the till has been idle", "the idle install is logged")


def hold_expires(ctx, name):
    fx = ctx.fx
    routes = {MANIFEST_PATH: manifest("0.1.1", fx), PACKAGE_PATH: fx.package}
    with Case(ctx, name, "1:0", routes) as c:
        if not c.page_ready():
            return
        held_at = time.monotonic()
        ctx.till.call("hold", "card payment", 6)
        c.offer()
        check(c.still_running(max(0.0, 5.0 - (time.monotonic() - held_at))),
              f"{name}: nothing is handed off while the hold lasts")
        c.expect_hand_off("a hold that is not renewed ends by itself and the update is handed off")
        c.logged('the hold "card payment" expired', "the expiry is logged")


def input_keeps_it_waiting(ctx, name):
    """Pointer and key input in the window keep a ready update waiting; idle time then installs it."""
    with Case(ctx, name, "1:3") as c:
        if not c.page_ready():
            return
        windows = main_windows()
        if not check(len(windows) == 1, f"{name}: one main window"):
            return
        run("xdotool", "windowactivate", "--sync", windows[0])
        c.routes[MANIFEST_PATH] = manifest("0.2.0", ctx.fx)
        busy_until = time.monotonic() + 8
        ready = False
        while time.monotonic() < busy_until and c.launch.process.poll() is None:
            run("xdotool", "mousemove", "--window", windows[0], str(100 + int(time.monotonic() * 10) % 50), "100")
            run("xdotool", "key", "shift")
            ready = ready or bool(ctx.till.event("update-ready"))
            time.sleep(0.5)
        check(ready, f"{name}: the update became ready while the till was in use")
        check(c.launch.process.poll() is None and not c.launch.calls(),
              f"{name}: nothing is handed off while someone types and moves the pointer")
        quiet_from = time.monotonic()
        done, code, calls = c.handed_off(10)
        took = time.monotonic() - quiet_from
        check(done and took >= 2.0, f"{name}: once the till is idle for 3 s the update is handed off "
              f"(exit {code}, opened {calls}, after {took:.1f} s)")


def reload_loses_hold(ctx, name):
    with Case(ctx, name, "1:0") as c:
        if not c.page_ready():
            return
        ctx.till.call("hold", "sale open", 600)
        c.offer()
        check(c.still_running(3), f"{name}: nothing is handed off while the page holds it")
        ctx.till.call("reload")
        c.expect_hand_off("a page that reloads loses its hold and the update is handed off")
        c.logged("ended: its page was unloaded", "the end of the hold by the unload is logged")


def quit_after_newer_release(ctx, name):
    """A ready update is replaced by a newer one; quitting then hands the newer one off."""
    with Case(ctx, name, "1:600") as c:
        if not c.page_ready():
            return
        c.offer("0.2.0")
        c.offer("0.3.0", PACKAGE_URL.replace(PACKAGE_PATH, PACKAGE_030_PATH))
        kept = os.path.join(c.env["XDG_DATA_HOME"], "com.quorvane.pos", "update", "package.json")
        with open(kept) as f:
            check(json.load(f)["version"] == "0.3.0", f"{name}: only the newer package is kept")
        check(c.still_running(2), f"{name}: the till is never idle long enough, so nothing is handed off")
        windows = main_windows()
        if check(len(windows) == 1, f"{name}: one main window"):
            run("xdotool", "windowactivate", "--sync", windows[0])
            run("xdotool", "key", "--clearmodifiers", "alt+F4")
        calls = c.expect_hand_off("closing the window hands the update off instead of a plain exit", 15)
        check(calls and calls[0]["args"][0].endswith("quorvane-0.3.0-installer.deb"), f"{name}: 0.3.0 is installed")
        c.logged("because the program quits", "the quit install is logged")


def install_now_and_next_start(ctx, name):
    """install_now refuses without a ready update and hands off with one; a till switched off with a
    ready update installs it at the next start-up without a second download."""
    data = os.path.join(ctx.work, name + "-data")
    with Case(ctx, name + "-off", "1:600", data=data) as c:
        routes = c.routes
        if not c.page_ready():
            return
        refused = ctx.till.call("installNow")
        check(refused == {"id": refused and refused["id"], "error": "No update is ready to install."},
              f"{name}: installNow without a ready update rejects (got {refused})")
        c.offer()
        c.launch.process.kill()  # the till is switched off
        c.launch.process.wait()
    with Case(ctx, name + "-on", "1:600", routes, data) as c:
        c.expect_hand_off("the next start-up hands the kept package off", 30)
        check(c.package_requests() == [], f"{name}: without a second download (got {c.package_requests()})")
        c.logged("downloaded before and verifies again", "the kept package is verified again")
    with Case(ctx, name + "-now", "1:600") as c:
        if not c.page_ready():
            return
        c.offer()
        ctx.till.call("hold", "sale open", 600)
        ctx.till.call("installNow", timeout=3)
        c.expect_hand_off("installNow hands off at once, hold or not")


def not_offered(rollout, logged, once=False):
    def case(ctx, name):
        fx = ctx.fx
        routes = {MANIFEST_PATH: manifest("0.2.0", fx, rollout=rollout), PACKAGE_PATH: fx.package}
        with Case(ctx, name, "1:0", routes) as c:
            check(wait_for(lambda: len(c.manifest_requests()) >= 4, 20),
                  f"{name}: the start-up and periodic checks ask for the manifest")
            check(c.package_requests() == [], f"{name}: no package request reaches the server")
            check(c.still_running(0.5), f"{name}: nothing is handed off")
            lines = [line for line in c.launch.update_lines() if logged in line]
            check(len(lines) == 1 if once else len(lines) >= 1,
                  f"{name}: the decision is logged{' once' if once else ''} (got {lines})")
            folder = os.path.join(c.env["XDG_DATA_HOME"], "com.quorvane.pos")
            with open(os.path.join(folder, "install-id")) as f:
                install_id = f.read().strip()
            with open(os.path.join(folder, "quorvane.log"), errors="replace") as f:
                check(len(install_id) == 32 and install_id not in f.read(), f"{name}: the log never holds the install id")
    return case


def rollout_everyone(ctx, name):
    fx = ctx.fx
    routes = {MANIFEST_PATH: manifest("0.2.0", fx, rollout={"percent": 100, "halted": False}),
              PACKAGE_PATH: fx.package}
    with Case(ctx, name, "600:600", routes) as c:
        c.expect_hand_off("a 100% rollout is installed by the start-up run", 30)


def told_after_revert(ctx, name):
    """The first start of a version that a revert brought back tells the page why, once; the status
    reports it; the version taken back is not taken from the manifest again, a higher one is."""
    data = os.path.join(ctx.work, name + "-data")
    folder = os.path.join(data, "com.quorvane.pos")
    os.makedirs(folder)
    last = {"from": "0.2.0", "to": "0.1.1", "reason": "it ended with exit code 134 before showing a page"}
    with open(os.path.join(folder, "reverted.json"), "w") as f:
        json.dump({"versions": [{"version": "0.2.0", "sha256": ""}], "last": dict(last, announced=False)}, f)
    routes = {MANIFEST_PATH: manifest("0.2.0", ctx.fx), PACKAGE_PATH: ctx.fx.package,
              PACKAGE_030_PATH: ctx.fx.package}
    with Case(ctx, name, "1:600", routes, data) as c:
        if not c.page_ready():
            return
        told = wait_for(lambda: ctx.till.event("update-reverted"), 10)
        check(told and told["payload"] == last, f"{name}: the page hears update-reverted {{from, to, reason}} (got {told})")
        status = ctx.till.call("status")
        check(status and status.get("ok", {}).get("reverted") == last,
              f"{name}: the status reports the revert (got {status})")
        check(wait_for(lambda: len(c.manifest_requests()) >= 2, 10) and c.package_requests() == [],
              f"{name}: 0.2.0, still offered, is never downloaded again (requests {c.server.entries()})")
        c.logged("version 0.2.0 was taken back on this installation; it is not installed again",
                 "the refusal is logged")
    with Case(ctx, name + "-again", "1:600", routes, data) as c:
        if not c.page_ready():
            return
        time.sleep(2)
        check(ctx.till.event("update-reverted") is None, f"{name}: the next start does not tell it again")
        status = ctx.till.call("status")
        check(status and status.get("ok", {}).get("reverted") == last,
              f"{name}: the status still reports it until an update is marked good (got {status})")
        c.offer("0.3.0", PACKAGE_URL.replace(PACKAGE_PATH, PACKAGE_030_PATH))


def kept_after_revert(ctx, name):
    """A kept package installs at an offline start-up only while it is still worth installing: once
    handed off it is gone, and one that a revert refused, or that the running version has caught up
    with, is deleted instead of handed off again. Unchecked, a release that failed its trial came
    back at every offline start with a fresh trial."""
    data = os.path.join(ctx.work, name + "-data")
    folder = os.path.join(data, "com.quorvane.pos")
    store = os.path.join(folder, "update")
    saved = os.path.join(ctx.work, name + "-kept")
    with Case(ctx, name + "-ready", "1:600", data=data) as c:
        if not c.page_ready():
            return
        c.offer()
        c.launch.process.kill()  # the till is switched off with 0.2.0 ready
        c.launch.process.wait()
    shutil.copytree(store, saved)
    with Case(ctx, name + "-offline", "600:600", {}, data) as c:  # the server knows no manifest
        c.expect_hand_off("an offline start-up hands the kept 0.2.0 off", 30)
        check(not os.path.exists(os.path.join(store, "package.json")),
              f"{name}: the kept package is gone once it was handed off (left {os.listdir(store)})")

    def refused_at_start(case_name, about, logged):
        """The saved 0.2.0 kept again, described by `about`: an offline start deletes it, opens nothing."""
        shutil.rmtree(store, ignore_errors=True)
        shutil.copytree(saved, store)
        with open(os.path.join(store, "package.json")) as f:
            described = json.load(f)
        described.update(about)
        with open(os.path.join(store, "package.json"), "w") as f:
            json.dump(described, f)
        with Case(ctx, name + "-" + case_name, "600:600", {}, data) as c:
            if not c.page_ready():
                return
            check(wait_for(lambda: any(logged in line for line in c.launch.update_lines()), 15),
                  f"{name}: {case_name}: the kept package is deleted ({c.launch.update_lines()})")
            check(c.still_running(2), f"{name}: {case_name}: nothing is handed off (opened {c.launch.calls()})")
            check(not os.path.exists(os.path.join(store, "package.json")),
                  f"{name}: {case_name}: the kept package is gone")

    # What the watcher writes when 0.2.0 fails its trial and 0.1.1 is put back.
    with open(os.path.join(folder, "reverted.json"), "w") as f:
        json.dump({"versions": [{"version": "0.2.0", "sha256": hashlib.sha256(ctx.fx.package).hexdigest()}],
                   "last": {"from": "0.2.0", "to": "0.1.1", "reason": "it ended with exit code 134 before showing a page",
                            "announced": True}}, f)
    refused_at_start("taken_back", {}, "version 0.2.0 was taken back on this installation")
    # The same package under another version: refused by its digest alone.
    refused_at_start("taken_back_package", {"version": "0.2.1"}, "its package was taken back on this installation")
    os.remove(os.path.join(folder, "reverted.json"))
    refused_at_start("not_newer", {"version": "0.1.1"}, "version 0.1.1 is not newer than the running 0.1.1")


CASES = {
    "told_after_revert": told_after_revert,
    "held_then_released": held_then_released,
    "hold_expires": hold_expires,
    "input_keeps_it_waiting": input_keeps_it_waiting,
    "reload_loses_hold": reload_loses_hold,
    "quit_after_newer_release": quit_after_newer_release,
    "install_now_and_next_start": install_now_and_next_start,
    "kept_after_revert": kept_after_revert,
    "rollout_zero": not_offered({"percent": 0}, "this one is not among them"),
    "halted": not_offered({"percent": 100, "halted": True}, "is halted"),
    "bad_rollout": not_offered({"percent": "all"}, "is not offered: the manifest's", once=True),
    "rollout_everyone": rollout_everyone,
}


class Context:
    def __init__(self, args, env, fx, till):
        self.program, self.env, self.fx, self.till, self.work = args.program, env, fx, till, args.work
        self.tls = os.path.join(args.fixtures, "tls")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--case", action="append", choices=sorted(CASES), help="run only these cases")
    args = ap.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    for port in (UPDATE_PORT, APP_PORT):
        if port_open(port):
            check(False, f"port {port} is free before the test")
            return
    fx = Fixtures(args.work, args.fixtures)
    till = Till(os.path.join(args.fixtures, "tls"))
    try:
        ctx = Context(args, dict(os.environ), fx, till)
        for name in args.case or CASES:
            started = time.monotonic()
            CASES[name](ctx, name)
            print(f"     {name} took {time.monotonic() - started:.1f} s", flush=True)
    finally:
        till.stop()


if __name__ == "__main__":
    main()
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        sys.exit(1)
