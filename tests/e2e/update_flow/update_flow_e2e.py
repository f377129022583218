#!/usr/bin/env python3
"""The start-up update check of the real program, on a real display, against an HTTPS update server.

    update_flow_e2e.py --program PATH --fixtures DIR --standin demo/standin.py --work DIR [--case NAME]...

Run under scripts/with-display. The update server listens on the port of the build's update endpoint
with the build's test certificate; the package is a Debian package built with dpkg-deb and signed with
minisign at test time. A recording stand-in of xdg-open comes first on PATH and TMPDIR is a fresh
folder for every launch. Exits non-zero listing every failed check.
"""
import base64
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import TLSServer, check, failures, port_open, program_arguments, recording_opener, run, tls_context, wait_for  # noqa: E402

UPDATE_PORT = 8444
APP_PORT = 8443
MANIFEST_PATH = "/downloads/latest.json"
PACKAGE_PATH = "/pkg.deb"
PACKAGE_URL = "https://downloads.quorvane.test:%d%s" % (UPDATE_PORT, PACKAGE_PATH)
PLATFORM_KEY = "linux-x86_64-deb"


def main_windows():
    return run("xdotool", "search", "--onlyvisible", "--name", "^quorvane$").split()


def managed_windows():
    """The top-level windows that the window manager manages: every window a user could see."""
    listed = run("xprop", "-root", "_NET_CLIENT_LIST")
    return [str(int(w, 16)) for w in re.findall(r"0x[0-9a-fA-F]+", listed)]


# ---------------------------------------------------------------------------------------------
# Fixtures made at test time by the real tools.

class Fixtures:
    def __init__(self, work, fixtures_dir):
        self.dir = os.path.join(work, "fixtures")
        os.makedirs(self.dir)
        self.test_key = os.path.join(fixtures_dir, "minisign", "test.key")
        self.other_key = os.path.join(self.dir, "other.key")
        subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(self.dir, "other.pub"), "-s", self.other_key],
                       check=True, stdout=subprocess.DEVNULL)
        self.package = self.build_deb()
        # One byte changed well after the "!<arch>\n" header, so only the signature can stop it.
        changed = bytearray(self.package)
        changed[len(changed) // 2] ^= 0x01
        self.changed_package = bytes(changed)
        self.signature = self.sign(self.test_key, "test")
        self.other_signature = self.sign(self.other_key, "other")
        # The running version's own package, as the release tool signs it: bound to its version.
        self.own_package = self.build_deb("0.1.1")
        self.own_minisig = self.sign_file(self.test_key, "quorvane_0.1.1_all.deb", "own",
                                          "timestamp:1\tfile:quorvane_0.1.1_amd64.deb\tversion:0.1.1")
        self.own_signature = base64.b64encode(self.own_minisig).decode()
        # The update's package signed as its own version, offered as the running one's.
        self.mislabelled_signature = base64.b64encode(self.sign_file(
            self.test_key, "quorvane_0.2.0_all.deb", "mislabelled", "timestamp:1\tversion:0.2.0")).decode()

    def build_deb(self, version="0.2.0"):
        root = os.path.join(self.dir, "deb-" + version)
        os.makedirs(os.path.join(root, "DEBIAN"))
        os.makedirs(os.path.join(root, "usr", "share", "doc", "quorvane"))
        with open(os.path.join(root, "DEBIAN", "control"), "w") as f:
            f.write("Package: quorvane\nVersion: %s\nArchitecture: all\n"
                    "Maintainer: Test <test@quorvane.test>\nDescription: update flow test package\n" % version)
        with open(os.path.join(root, "usr", "share", "doc", "quorvane", "README"), "wb") as f:
            f.write(os.urandom(4096))
        out = os.path.join(self.dir, "quorvane_%s_all.deb" % version)
        subprocess.run(["dpkg-deb", "--build", "--root-owner-group", root, out], check=True,
                       stdout=subprocess.DEVNULL)
        with open(out, "rb") as f:
            data = f.read()
        assert data[:8] == b"!<arch>\n", data[:8]
        return data

    def sign_file(self, key, file_name, name, comment):
        sig = os.path.join(self.dir, name + ".minisig")
        subprocess.run(["minisign", "-S", "-s", key, "-m", os.path.join(self.dir, file_name), "-x", sig,
                        "-t", comment], check=True, stdout=subprocess.DEVNULL)
        with open(sig, "rb") as f:
            return f.read()

    def sign(self, key, name):
        return base64.b64encode(self.sign_file(key, "quorvane_0.2.0_all.deb", name, "quorvane 0.2.0")).decode()


def manifest(version, signature, releases=None, url=PACKAGE_URL):
    value = {
        "version": version, "notes": "Fixes.", "pub_date": "2024-05-01T10:00:00Z",
        "platforms": {PLATFORM_KEY: {"url": url, "signature": signature}},
    }
    if releases:
        value["releases"] = releases
    return json.dumps(value).encode()


RELEASES_URL = "https://downloads.quorvane.test:%d/downloads/releases/" % UPDATE_PORT
OWN_RELEASE_PATH = "/downloads/releases/0.1.1.json"
OWN_PACKAGE_PATH = "/downloads/quorvane_0.1.1_amd64.deb"
OWN_PACKAGE_URL = "https://downloads.quorvane.test:%d%s" % (UPDATE_PORT, OWN_PACKAGE_PATH)


# ---------------------------------------------------------------------------------------------
# The update server: HTTPS on the endpoint's port, recording every request and when its answer
# was written out in full.

class UpdateServer:
    def __init__(self, tls_dir, routes):
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                entry = {"path": self.path, "accept": self.headers.get("Accept"),
                         "cache_control": self.headers.get("Cache-Control"), "complete": False}
                with server.lock:
                    server.log.append(entry)
                body = routes.get(self.path)
                if body is None:
                    self.send_response(404)
                    body = b"not found"
                else:
                    self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                self.wfile.flush()
                with server.lock:
                    entry["complete"] = True

        self.lock = threading.Lock()
        self.log = []
        context = tls_context(os.path.join(tls_dir, "server.pem"), os.path.join(tls_dir, "server.key"))
        self.httpd = TLSServer(("127.0.0.1", UPDATE_PORT), Handler, context)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def requests(self, complete_only=False):
        with self.lock:
            return [e["path"] for e in self.log if e["complete"] or not complete_only]

    def entries(self):
        with self.lock:
            return [dict(e) for e in self.log]

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


# ---------------------------------------------------------------------------------------------
# One launch of the program with its own TMPDIR and a recording opener first on PATH.

UPDATER_FOLDER = re.compile(r"quorvane-0\.2\.0-updater-[A-Za-z0-9]{6}$")


def update_log_lines(env):
    """The update run's lines of the program's log, in the data folder of the test's user."""
    path = os.path.join(env["XDG_DATA_HOME"], "com.quorvane.pos", "quorvane.log")
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return [line for line in f.read().splitlines() if " update: " in line]
    except OSError:
        return []


class Launch:
    def __init__(self, program, env, case_dir, broken_tmp=False):
        self.tmp = os.path.join(case_dir, "tmp")
        self.bin = os.path.join(case_dir, "bin")
        self.record = os.path.join(case_dir, "opened.jsonl")
        self.logged_before = len(update_log_lines(env))
        self.env = env
        if broken_tmp:
            # A file where the temporary folder should be: the installer cannot be written.
            open(self.tmp, "w").close()
        else:
            os.makedirs(self.tmp)
        recording_opener(self.bin, self.record)
        env = dict(env, TMPDIR=self.tmp, PATH=self.bin + os.pathsep + env.get("PATH", ""))
        self.output = open(os.path.join(case_dir, "program.log"), "w")
        self.started = time.monotonic()
        self.process = subprocess.Popen([program], env=env, stdout=self.output, stderr=subprocess.STDOUT)

    def exit_code(self, timeout):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def calls(self):
        try:
            with open(self.record) as f:
                return [json.loads(line) for line in f.read().splitlines()]
        except (OSError, ValueError):
            return None

    def updater_folders(self):
        if not os.path.isdir(self.tmp):
            return []
        return sorted(n for n in os.listdir(self.tmp) if n.startswith("quorvane-"))

    def update_lines(self):
        return update_log_lines(self.env)[self.logged_before:]

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.output.close()


# ---------------------------------------------------------------------------------------------
# Cases.

def offered(version, expected_name):
    def case(ctx, name):
        server = UpdateServer(ctx.tls, {MANIFEST_PATH: manifest(version, ctx.fx.signature),
                                        PACKAGE_PATH: ctx.fx.package})
        launch = Launch(ctx.program, ctx.env, ctx.case_dir(name))
        try:
            code = launch.exit_code(45)
            took = time.monotonic() - launch.started
            check(code == 0, f"{name}: the program ends with exit code 0 after handing over (got {code}, {took:.1f} s)")
            log = server.entries()
            check([e["path"] for e in log] == [MANIFEST_PATH, PACKAGE_PATH],
                  f"{name}: the manifest, then the package, each asked for once (got {log})")
            check([e["accept"] for e in log] == ["application/json", "application/octet-stream"],
                  f"{name}: the manifest is asked for as JSON and the package as octets")
            wait_for(launch.calls, 10)
            time.sleep(0.5)  # a second call, were there one, would have come by now
            calls = launch.calls() or []
            if not check(len(calls) == 1, f"{name}: xdg-open started exactly once (got {calls})"):
                return
            folders = launch.updater_folders()
            check(len(folders) == 1 and UPDATER_FOLDER.match(folders[0]),
                  f"{name}: one new quorvane-0.2.0-updater-XXXXXX folder in TMPDIR (got {folders})")
            if not folders:
                return
            installer = os.path.join(launch.tmp, folders[0], expected_name)
            check(calls[0]["args"] == [installer], f"{name}: xdg-open got only the installer's path {installer} "
                  f"(got {calls[0]['args']})")
            check(sorted(os.listdir(os.path.join(launch.tmp, folders[0]))) == [expected_name],
                  f"{name}: the folder holds only {expected_name}")
            digest = hashlib.sha256(ctx.fx.package).hexdigest()
            check(calls[0].get("sha256") == digest, f"{name}: the opened file holds the package's bytes unchanged")
        finally:
            launch.close()
            server.stop()
    return case


def refused(manifest_body=None, package=None, expected=(), quiet_for=0.0, logged="", broken_tmp=False):
    """A run that must end without showing anything: the program keeps its one window, opens
    nothing, writes no updater folder, logs one line that names the step (`logged`) and closes
    normally. `manifest_body` None means nothing listens on the port."""
    def case(ctx, name):
        server = None
        if manifest_body is not None:
            server = UpdateServer(ctx.tls, {MANIFEST_PATH: manifest_body(ctx.fx), PACKAGE_PATH: package(ctx.fx)})
        else:
            check(not port_open(UPDATE_PORT), f"{name}: nothing listens on {UPDATE_PORT}")
        launch = Launch(ctx.program, ctx.env, ctx.case_dir(name), broken_tmp)
        try:
            windows = wait_for(main_windows, 25)
            if not check(len(windows) == 1, f"{name}: the main window titled quorvane opens (found {windows})"):
                return
            if server:
                seen = wait_for(lambda: server.requests(complete_only=True) == list(expected), 20)
                check(seen, f"{name}: the server answered {list(expected)} (got {server.entries()})")
            time.sleep(quiet_for)
            check(launch.process.poll() is None, f"{name}: the program keeps running "
                  f"(exit code {launch.process.poll()})")
            if server:
                log = server.requests()
                check(log == list(expected), f"{name}: the server was asked for exactly {list(expected)} (got {log})")
            check(launch.calls() is None, f"{name}: nothing was opened (got {launch.calls()})")
            lines = launch.update_lines()
            named = [line for line in lines if logged in line]
            warnings = [line for line in lines if line.split()[1] != "INFO"]
            check(len(named) == 1 and len(warnings) <= 1 and (not warnings or warnings == named),
                  f"{name}: one log line names the outcome {logged!r} (got {lines})")
            check(launch.updater_folders() == [], f"{name}: no updater folder in TMPDIR "
                  f"(got {launch.updater_folders()})")
            managed = managed_windows()
            check(main_windows() == windows and managed == windows,
                  f"{name}: no window besides the main window "
                  f"(managed: {[run('xdotool', 'getwindowname', w) for w in managed]})")
            # A real close of the window, as the user would do it, ends the program with 0.
            run("xdotool", "windowactivate", "--sync", windows[0])
            run("xdotool", "key", "--clearmodifiers", "alt+F4")
            code = launch.exit_code(15)
            check(code == 0, f"{name}: closing the main window ends the program with exit code 0 (got {code})")
        finally:
            launch.close()
            if server:
                server.stop()
    return case


def data_folder(env):
    return os.path.join(env["XDG_DATA_HOME"], "com.quorvane.pos")


def own_package_kept(ctx, name):
    """A till installed by hand from a .deb has no package of its own version: before its first
    hand-off it fetches the running version's release from the folder latest.json names, verifies
    it as an update and keeps it for the way back; the next update finds it kept."""
    shelf = os.path.join(data_folder(ctx.env), "packages")
    shutil.rmtree(shelf, ignore_errors=True)
    routes = {MANIFEST_PATH: manifest("0.2.0", ctx.fx.signature, RELEASES_URL), PACKAGE_PATH: ctx.fx.package,
              OWN_RELEASE_PATH: manifest("0.1.1", ctx.fx.own_signature, url=OWN_PACKAGE_URL),
              OWN_PACKAGE_PATH: ctx.fx.own_package}
    server = UpdateServer(ctx.tls, routes)
    try:
        for attempt, expected in ((1, [MANIFEST_PATH, PACKAGE_PATH, OWN_RELEASE_PATH, OWN_PACKAGE_PATH]),
                                  (2, [MANIFEST_PATH, PACKAGE_PATH])):
            launch = Launch(ctx.program, ctx.env, ctx.case_dir("%s-%d" % (name, attempt)))
            try:
                code = launch.exit_code(45)
                check(code == 0, f"{name} {attempt}: the update is handed off and the program ends with 0 (got {code})")
                log = server.entries()
                check([e["path"] for e in log] == expected, f"{name} {attempt}: the server was asked for {expected} "
                      f"(got {[e['path'] for e in log]})")
                wait_for(launch.calls, 10)
                check(len(launch.calls() or []) == 1, f"{name} {attempt}: the update's package was opened once")
                lines = launch.update_lines()
                if attempt == 1:
                    check(any("the package of the running version 0.1.1 is fetched, verified and kept" in line
                              for line in lines), f"{name}: the log says the own package was kept (got {lines})")
                check(not any("no package of the running version" in line for line in lines),
                      f"{name} {attempt}: the log does not say the update cannot be taken back (got {lines})")
            finally:
                launch.close()
            with server.lock:
                server.log.clear()
        kept = os.path.join(shelf, "0.1.1")
        listed = sorted(os.listdir(kept)) if os.path.isdir(kept) else []
        check(listed == ["package.minisig", "quorvane-0.1.1-installer.deb"],
              f"{name}: the shelf holds the 0.1.1 package and its signature (got {listed})")
        if listed:
            with open(os.path.join(kept, "quorvane-0.1.1-installer.deb"), "rb") as f:
                check(f.read() == ctx.fx.own_package, f"{name}: the kept package is the published 0.1.1 one")
            with open(os.path.join(kept, "package.minisig"), "rb") as f:
                check(f.read() == ctx.fx.own_minisig, f"{name}: its signature file is the published one")
        check(os.path.isdir(os.path.join(shelf, "0.2.0")), f"{name}: the update's package is kept beside it")
    finally:
        server.stop()


def own_package_not_kept(release, own_package, logged):
    """The running version's release cannot be had or does not verify: nothing of it is kept, the
    log says why, and the update proceeds without a way back."""
    def case(ctx, name):
        shelf = os.path.join(data_folder(ctx.env), "packages")
        shutil.rmtree(shelf, ignore_errors=True)
        routes = {MANIFEST_PATH: manifest("0.2.0", ctx.fx.signature, RELEASES_URL), PACKAGE_PATH: ctx.fx.package}
        if release:
            routes[OWN_RELEASE_PATH] = release(ctx.fx)
            routes[OWN_PACKAGE_PATH] = own_package(ctx.fx)
        server = UpdateServer(ctx.tls, routes)
        launch = Launch(ctx.program, ctx.env, ctx.case_dir(name))
        try:
            code = launch.exit_code(45)
            check(code == 0, f"{name}: the update is handed off all the same (got {code})")
            wait_for(launch.calls, 10)
            check(len(launch.calls() or []) == 1, f"{name}: the update's package was opened once")
            lines = launch.update_lines()
            named = [line for line in lines if "WARN" in line.split()[1] and
                     "the package of the running version 0.1.1 cannot be fetched for the way back" in line
                     and logged in line]
            check(len(named) == 1, f"{name}: one warning names why ({logged!r}; got {lines})")
            check(any("no package of the running version 0.1.1 is kept" in line for line in lines),
                  f"{name}: the log says the update cannot be taken back")
            check(not os.path.exists(os.path.join(shelf, "0.1.1")), f"{name}: nothing of 0.1.1 is kept")
        finally:
            launch.close()
            server.stop()
    return case


# After the server has written its last answer, verification of a small package takes far less than
# this; a hand-off would have ended the program or started the opener by then.
SETTLE = 1.5

CASES = {
    "newer_version": offered("0.2.0", "quorvane-0.2.0-installer.deb"),
    "newer_version_with_v": offered("v0.2.0", "quorvane-0.2.0-installer.deb"),
    "equal_version": refused(lambda fx: manifest("0.1.1", fx.signature), lambda fx: fx.package,
                             [MANIFEST_PATH], SETTLE, logged=" update: no update"),
    "lower_version": refused(lambda fx: manifest("0.1.0", fx.signature), lambda fx: fx.package,
                             [MANIFEST_PATH], SETTLE, logged=" update: no update"),
    "manifest_not_json": refused(lambda fx: b"<html>maintenance</html>", lambda fx: fx.package,
                                 [MANIFEST_PATH], SETTLE, logged=" update: check failed: "),
    "signed_with_another_key": refused(lambda fx: manifest("0.2.0", fx.other_signature), lambda fx: fx.package,
                                       [MANIFEST_PATH, PACKAGE_PATH], SETTLE, logged=" update: download failed: "),
    "package_changed_by_one_byte": refused(lambda fx: manifest("0.2.0", fx.signature),
                                           lambda fx: fx.changed_package, [MANIFEST_PATH, PACKAGE_PATH], SETTLE,
                                           logged=" update: download failed: "),
    "installer_cannot_be_written": refused(lambda fx: manifest("0.2.0", fx.signature), lambda fx: fx.package,
                                           [MANIFEST_PATH, PACKAGE_PATH], SETTLE,
                                           logged=" update: hand-off failed: ", broken_tmp=True),
    "update_server_unreachable": refused(quiet_for=5.0, logged=" update: check failed: "),
    "own_package_kept": own_package_kept,
    "own_package_not_published": own_package_not_kept(None, None, "status 404"),
    "own_package_signed_as_another_version": own_package_not_kept(
        lambda fx: manifest("0.1.1", fx.mislabelled_signature, url=OWN_PACKAGE_URL), lambda fx: fx.package,
        "signed as version \"0.2.0\""),
    "own_package_changed": own_package_not_kept(
        lambda fx: manifest("0.1.1", fx.own_signature, url=OWN_PACKAGE_URL),
        lambda fx: fx.own_package[:-1] + bytes([fx.own_package[-1] ^ 1]), "signature does not match"),
    "own_release_of_another_version": own_package_not_kept(
        lambda fx: manifest("0.2.0", fx.own_signature, url=OWN_PACKAGE_URL), lambda fx: fx.own_package,
        "is of version 0.2.0"),
}


class Context:
    def __init__(self, args, env, fx):
        self.program = args.program
        self.tls = os.path.join(args.fixtures, "tls")
        self.env = env
        self.fx = fx
        self.work = args.work

    def case_dir(self, name):
        path = os.path.join(self.work, name)
        os.makedirs(path)
        return path


def main():
    args = program_arguments("fixtures", "work", extend=lambda ap: ap.add_argument(
        "--case", action="append", choices=sorted(CASES), help="run only these cases"))

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    home = os.path.join(args.work, "home")
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, 0o700)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_RUNTIME_DIR=runtime)
    for port in (UPDATE_PORT, APP_PORT):
        if port_open(port):
            check(False, f"port {port} is free before the test")
            return

    fx = Fixtures(args.work, args.fixtures)
    # The hosted login page, so the window shows what a user would see at start-up.
    standin_log = open(os.path.join(args.work, "standin.log"), "w")
    standin = subprocess.Popen([sys.executable, args.standin, "--cert", os.path.join(args.fixtures, "tls"),
                                "--port", str(APP_PORT)], stderr=standin_log)
    try:
        if not check(wait_for(lambda: port_open(APP_PORT), 10), f"the hosted-app stand-in listens on {APP_PORT}"):
            return
        ctx = Context(args, env, fx)
        for name in args.case or CASES:
            started = time.monotonic()
            CASES[name](ctx, name)
            print(f"     {name} took {time.monotonic() - started:.1f} s", flush=True)
    finally:
        standin.terminate()
        standin.wait()
        standin_log.close()


if __name__ == "__main__":
    main()
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        sys.exit(1)
