#!/usr/bin/env python3
"""The program on a real display while the hosted application is away.

    offline_e2e.py --program PATH --standin demo/standin.py --tls DIR --pages DIR

Run under scripts/with-display. The stand-in of the application is down at start, then up; then
it goes away mid-session; then it answers with a certificate that the program does not trust;
then it is back. What the window shows is read from the screen: the connecting page's orange mark
(#ea580c) or the test page's dark blue (#123456). Exits non-zero listing every failed check.
"""
import argparse
import os
import re
import socket
import subprocess
import sys
import tempfile
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import check, failures, run, wait_for  # noqa: E402

MARK, APP_PAGE = "#EA580C", "#123456"


def shown():
    """What the middle of the screen shows: "connecting", "app" or something else."""
    # A column through the middle of the maximised window; the connecting page's mark sits just
    # above its centre.
    pixels = run("import", "-window", "root", "-crop", "1x400+960+340", "-depth", "8", "txt:-").upper()
    if MARK in pixels:
        return "connecting"
    if APP_PAGE in pixels:
        return "app"
    return "other"


class Standin:
    """The HTTPS stand-in on the app port, started and stopped at will; a request log per start."""

    def __init__(self, args, folder):
        self.args, self.folder, self.process, self.logs = args, folder, None, []

    def start(self, cert_dir):
        self.logs.append(os.path.join(self.folder, f"standin-{len(self.logs)}.log"))
        with open(self.logs[-1], "w") as log:
            self.process = subprocess.Popen([sys.executable, self.args.standin, "--cert", cert_dir, "--port",
                                             "8443", "--root", self.args.pages, "--verbose"], stderr=log)
        return wait_for(lambda: socket.socket().connect_ex(("127.0.0.1", 8443)) == 0, 10)

    def stop(self):
        if self.process:
            self.process.terminate()
            self.process.wait()
            self.process = None

    def requests(self, log):
        with open(log, encoding="utf-8", errors="replace") as f:
            return re.findall(r'"GET (\S+) HTTP', f.read())

    def reports(self):
        return sum(1 for log in self.logs for path in self.requests(log) if path.startswith("/report?name=shown"))


def untrusted_certificate(folder):
    """A certificate for the app host that no authority the program trusts has issued."""
    os.makedirs(folder)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=pos.quorvane.test",
                    "-addext", "subjectAltName=DNS:pos.quorvane.test,DNS:localhost,IP:127.0.0.1",
                    "-keyout", os.path.join(folder, "server.key"), "-out", os.path.join(folder, "server.pem")],
                   check=True, capture_output=True)
    return folder


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--standin", required=True)
    ap.add_argument("--tls", required=True)
    ap.add_argument("--pages", required=True)
    args = ap.parse_args()

    home = tempfile.mkdtemp(prefix="quorvane-offline-")
    runtime = os.path.join(home, "run")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_RUNTIME_DIR=runtime)
    untrusted = untrusted_certificate(os.path.join(home, "untrusted"))
    standin = Standin(args, home)
    program_log = os.path.join(home, "program.log")
    if socket.socket().connect_ex(("127.0.0.1", 8443)) == 0:
        check(False, "nothing else listens on the app port 8443")
        return
    with open(program_log, "w") as err:
        program = subprocess.Popen([args.program], env=env, stderr=err)
    try:
        scenario(program, standin, args.tls, untrusted, lambda: open(program_log, errors="replace").read())
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        standin.stop()
        if failures:
            print("--- program log ---\n" + open(program_log, errors="replace").read(), flush=True)


def scenario(program, standin, trusted, untrusted, log):
    def unreachable(reason):
        return len(re.findall(r"cannot be reached \(" + reason, log()))

    # (a) Down at start: the connecting page, then the login page once the application is up.
    check(wait_for(lambda: shown() == "connecting", 30), "down at start: the window shows the connecting page")
    check(wait_for(lambda: unreachable("the connection was refused"), 5),
          "the refused connection is logged with its reason")
    check("trying again in 2 s" in log(), "the first retry comes after 2 s")
    check(standin.start(trusted), "the stand-in listens on 8443")
    check(wait_for(lambda: standin.reports() > 0, 15), "up again: the login page loads without a restart")
    check(wait_for(lambda: shown() == "app", 5), "the window shows the application's page")
    check(program.poll() is None, "the same program is still running")
    check(wait_for(lambda: log().count("answered again") == 1, 5), "the recovery is logged")
    check(":8445" not in log() and shown() == "app",
          "a sub-frame and an image that cannot be reached leave the page alone")

    # (b) Gone mid-session: the page's next load brings the connecting page, then the page is back.
    standin.stop()
    before = standin.reports()
    check(wait_for(lambda: shown() == "connecting", 10), "mid-session: the window shows the connecting page")
    refused = unreachable("the connection was refused")
    check(refused >= 2, f"the failure is logged (refused {refused} times so far)")
    check(standin.start(trusted), "the stand-in listens on 8443 again")
    check(wait_for(lambda: standin.reports() > before, 15), "back: the page loads again")
    check(wait_for(lambda: shown() == "app", 5), "the window shows the application's page again")

    # (c) A certificate the program does not trust: the connecting page, never the application.
    standin.stop()
    check(standin.start(untrusted), "the untrusted stand-in listens on 8443")
    check(wait_for(lambda: unreachable("the TLS certificate") >= 1, 15), "the TLS failure is logged")
    check(wait_for(lambda: shown() == "connecting", 5), "with an untrusted certificate the window shows the connecting page")
    check(wait_for(lambda: unreachable("the TLS certificate") >= 2, 10), "the retries go on")
    served = standin.requests(standin.logs[-1])
    check(not served and shown() == "connecting",
          f"the application behind the untrusted certificate is never shown (it served {served})")
    before = standin.reports()
    standin.stop()
    check(standin.start(trusted), "the trusted stand-in is back on 8443")
    check(wait_for(lambda: standin.reports() > before, 20), "with a trusted certificate the page loads again")
    check(program.poll() is None, "the program ran throughout")


if __name__ == "__main__":
    main()
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        sys.exit(1)
