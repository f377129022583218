#!/usr/bin/env python3
"""Crashes on purpose with the real program on a real display.

    crash_e2e.py --program PATH --standin demo/standin.py --tls DIR --release-tool scripts/release.sh

Run under scripts/with-display. The test serves the hosted application itself (HTTPS on 8443):
its page posts /hello once it listens for shell-crashed, and /crashed with the event's payload.

For a null write, an abort and an exception nobody catches (QUORVANE_TEST_CRASH): the program
ends by its signal, leaves one readable report, and the next start logs "the last run ended by a
crash" and sends shell-crashed {at, kind} once (a third start sends nothing). The first round
begins with 20 older reports planted: the 21st removes the oldest. A page process killed with
SIGKILL is recorded as a web-process report. The release tool names the function of the null
write from symbols kept as a release keeps them. Exits non-zero listing every failed check.
"""
import glob
import http.server
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time
import urllib.parse
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import check, failures, private_home, program_arguments, serve_https, wait_for  # noqa: E402

IDENTIFIER = "com.quorvane.pos"
PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages", "till.html")
PROGRAM_KINDS = {"null-write": ("signal", signal.SIGSEGV), "abort": ("abort", signal.SIGABRT),
                 "throw": ("terminate", signal.SIGABRT)}


class Application:
    """The hosted application's stand-in: serves the till page and keeps what it posts."""

    def __init__(self, cert_dir):
        self.lock = threading.Lock()
        self.posts = []
        app = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                with open(PAGE, "rb") as f:
                    body = f.read()
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                data = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with app.lock:
                    app.posts.append((urllib.parse.urlparse(self.path).path, json.loads(data or b"null")))
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = serve_https(Handler, cert_dir)

    def posted(self, path):
        with self.lock:
            return [body for p, body in self.posts if p == path]

    def clear(self):
        with self.lock:
            self.posts.clear()


class Program:
    def __init__(self, path, env, home):
        self.path, self.env, self.log = path, env, os.path.join(home, "program.log")
        self.process = None

    def start(self, **extra):
        with open(self.log, "a") as err:
            self.process = subprocess.Popen([self.path], env=dict(self.env, **extra), stderr=err,
                                            start_new_session=True)

    def wait_end(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.process and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()

    def data(self, *parts):
        return os.path.join(self.env["XDG_DATA_HOME"], IDENTIFIER, *parts)

    def log_text(self):
        return open(self.log, errors="replace").read()


def reports(program):
    return sorted(glob.glob(program.data("crashes", "*.json")), key=report_order)


def report_order(path):
    m = re.match(r"(\d{8}T\d{6}Z)-(\d+)\.json$", os.path.basename(path))
    return (m.group(1), int(m.group(2))) if m else ("", 0)


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def plant_old_reports(program):
    folder = program.data("crashes")
    os.makedirs(folder, exist_ok=True)
    names = []
    for i in range(20):
        name = "20200101T0000%02dZ-0.json" % i
        with open(os.path.join(folder, name), "w") as f:
            json.dump({"at": "2020-01-01T00:00:%02dZ" % i, "kind": "web-process"}, f)
        names.append(name)
    return names


def web_processes(session):
    """The engine's page processes of the program's session."""
    found = []
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(stat.replace("stat", "comm")) as f:
                name = f.read().strip()
        except OSError:
            continue
        if int(fields[3]) == session and name.startswith("WebKitWebProces"):
            found.append(int(stat.split("/")[2]))
    return found


def symbolize(tool, program_path, report_path, work):
    """Keeps the program's symbols as a release does, then asks the release tool."""
    symbols = os.path.join(work, "symbols")
    os.makedirs(symbols, exist_ok=True)
    build_id = read_json(report_path)["build_id"]
    subprocess.run(["objcopy", "--only-keep-debug", program_path, os.path.join(symbols, build_id + ".debug")],
                   check=True)
    done = subprocess.run([tool, "symbolize", report_path, "--symbols", symbols], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def main():
    args = program_arguments("tls", "release-tool")
    app = Application(args.tls)
    home, env = private_home("quorvane-crash-")
    env.pop("QUORVANE_TEST_CRASH", None)
    program = Program(os.path.abspath(args.program), env, home)
    planted = plant_old_reports(program)
    try:
        for how, (kind, sig) in PROGRAM_KINDS.items():
            before = set(reports(program))
            program.start(QUORVANE_TEST_CRASH=how)
            code = program.wait_end(60)
            check(code == -sig, "%s: the program ends by signal %d (ended with %s)" % (how, sig, code))
            new = [p for p in reports(program) if p not in before]
            check(len(new) == 1, "%s: one new report (%s)" % (how, [os.path.basename(p) for p in new]))
            report = read_json(new[0]) if new else None
            check(report is not None and report.get("kind") == kind and report.get("signal") == sig and
                  report.get("stack") and report.get("version") and report.get("os") and
                  re.fullmatch(r"[0-9a-f]{40}", report.get("build_id", "")),
                  "%s: the report reads as kind %s with its signal, stack, version, os and build id: %s"
                  % (how, kind, report))
            if how == "null-write" and new:
                check(report.get("address") == "0x0", "null-write: the faulting address is 0x0")
                code, text = symbolize(args.release_tool, program.path, new[0], home)
                check(code == 0 and "write_through_null" in text.splitlines()[1 if len(text.splitlines()) > 1 else 0],
                      "release.sh symbolize names the crashing function first:\n" + text)

            app.clear()
            program.start()
            hello = wait_for(lambda: app.posted("/hello"), 60)
            crashed = wait_for(lambda: app.posted("/crashed"), 10)
            check(bool(hello), "%s: the next start shows the page" % how)
            check(crashed == [{"at": report.get("at"), "kind": kind}] if report else False,
                  "%s: the page hears shell-crashed {at, kind} once: %s" % (how, crashed))
            check(program.log_text().count("the last run ended by a crash") == list(PROGRAM_KINDS).index(how) + 1,
                  "%s: the next start logs that the last run ended by a crash" % how)
            if how == "null-write":
                kept = [os.path.basename(p) for p in reports(program)]
                check(len(kept) == 20 and planted[0] not in kept and planted[1] in kept,
                      "the 21st report removes the oldest (%d kept, oldest %s)" % (len(kept), kept[:1]))
            program.stop()

        # A start after the one that told: nothing more to tell.
        app.clear()
        program.start()
        check(bool(wait_for(lambda: app.posted("/hello"), 60)), "a third start shows the page")
        time.sleep(2)
        check(app.posted("/crashed") == [], "a third start sends no shell-crashed")
        check(program.log_text().count("the last run ended by a crash") == len(PROGRAM_KINDS),
              "a third start logs no crash")

        # The engine's page process, killed as a crash would end it (its engine takes SIGSEGV for
        # its own uses, so a sent one may not end it).
        before = set(reports(program))
        pages = wait_for(lambda: web_processes(program.process.pid), 10)
        check(bool(pages), "the page process is found")
        for pid in pages or []:
            os.kill(pid, signal.SIGKILL)
        new = wait_for(lambda: [p for p in reports(program) if p not in before], 20)
        report = read_json(new[0]) if new else None
        check(report is not None and report.get("kind") == "web-process" and report.get("reason") == "crashed"
              and report.get("window") == "main",
              "a killed page process is recorded: %s" % report)
        check(program.process.poll() is None, "the program lives on after its page process crashed")
        program.stop()
        # A page process's crash is not the program's own end.
        app.clear()
        program.start()
        wait_for(lambda: app.posted("/hello"), 60)
        time.sleep(1)
        check(app.posted("/crashed") == [], "after a page process crash the next start sends no shell-crashed")
    finally:
        program.stop()
        app.server.shutdown()
        app.server.server_close()
    if failures:
        print("log of the program:\n" + program.log_text()[-4000:])
        print("%d check(s) failed" % len(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
