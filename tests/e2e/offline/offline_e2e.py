#!/usr/bin/env python3
"""The program on a real display while the hosted application is away.

    offline_e2e.py --program PATH --standin demo/standin.py --tls DIR --pages DIR

Run under scripts/with-display. The stand-in of the application is down at start, then up; then
it goes away mid-session; then it answers with a certificate that the program does not trust;
then it is back; then it answers 503; then it takes connections and never answers; then, in a
program of its own, the application's host name cannot be resolved until it is added. What the
window shows is read from the screen: the connecting page's orange mark (#ea580c) or the test
page's dark blue (#123456). Exits non-zero listing every failed check.
"""
import http.server
import os
import re
import socket
import subprocess
import sys
import threading
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import answer_html, check, failures, private_home, program_arguments, run, serve_https, wait_for  # noqa: E402

MARK, APP_PAGE = "#EA580C", "#123456"
APP_HOST = "pos.quorvane.test"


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
    args = program_arguments("tls", "pages")

    home, env = private_home("quorvane-offline-")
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
        end(program)
        standin.stop()
        if failures:
            print("--- program log ---\n" + open(program_log, errors="replace").read(), flush=True)
    names = os.path.join(home, "names")
    os.mkdir(names)
    name_not_resolved(args, Standin(args, names), names)


def end(program):
    if program.poll() is None:
        program.kill()
        program.wait()


class Busy:
    """An HTTPS server on the app port that answers every request with 503, its page painted in the
    application's colour, so that showing it would read as the application on screen."""

    def __init__(self, cert_dir):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                answer_html(self, 503, b'<body style="margin:0;height:100vh;background:#123456">busy</body>')

            def log_message(self, *args):
                pass

        self.server = serve_https(Handler, cert_dir)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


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
    # The stand-in may go while a reload is on the wire (the connection fails) or between two (refused).
    failed = unreachable("the connection")
    check(failed >= 2, f"the failure is logged ({failed} connection failures so far)")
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

    # (d) The server answers the page with 503: the connecting page, never the server's error page.
    standin.stop()
    busy = Busy(trusted)
    try:
        check(wait_for(lambda: unreachable("the server answered with an error") >= 1, 15), "the 503 answer is logged")
        check(wait_for(lambda: shown() == "connecting", 5), "with a 503 answer the window shows the connecting page")
        check(wait_for(lambda: unreachable("the server answered with an error") >= 2, 10) and shown() == "connecting",
              "the retries go on and the server's own page is never shown")
    finally:
        busy.stop()
    before = standin.reports()
    check(standin.start(trusted), "the stand-in is back on 8443 after the 503 answers")
    check(wait_for(lambda: standin.reports() > before, 20), "the page loads again after the 503 answers")

    # (e) A server that takes the connection and never answers: the load times out.
    standin.stop()
    silent = socket.create_server(("127.0.0.1", 8443), backlog=64)
    taken = []

    def take():
        try:
            while True:
                taken.append(silent.accept()[0])
        except OSError:
            pass  # closed
    threading.Thread(target=take, daemon=True).start()
    try:
        check(wait_for(lambda: unreachable("the connection timed out") >= 1, 75),
              "the silent server's time-out is logged")
        check(wait_for(lambda: shown() == "connecting", 5), "with a silent server the window shows the connecting page")
    finally:
        silent.close()
        for connection in list(taken):
            connection.close()
    before = standin.reports()
    check(standin.start(trusted), "the stand-in is back on 8443 after the silent server")
    check(wait_for(lambda: standin.reports() > before, 20), "the page loads again after the time-out")
    check(program.poll() is None, "the program ran throughout")


def name_not_resolved(args, standin, folder):
    """(f) The application's host name cannot be resolved: the program runs in a mount namespace of its
    own whose hosts file lacks that name and whose name server does not answer; the name is added
    while it waits."""
    hosts, resolver = os.path.join(folder, "hosts"), os.path.join(folder, "resolv.conf")
    with open("/etc/hosts") as f:
        lines = [" ".join(w for w in line.split() if w != APP_HOST) for line in f]
    with open(hosts, "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(resolver, "w") as f:
        f.write("nameserver 127.0.0.1\n")
    home, env = private_home("quorvane-offline-names-")
    program_log = os.path.join(home, "program.log")
    log = lambda: open(program_log, errors="replace").read()  # noqa: E731
    check(standin.start(args.tls), "the stand-in listens on 8443 before the program starts")
    mount = 'mount --bind "$1" /etc/hosts && mount --bind "$2" /etc/resolv.conf && exec "$3"'
    with open(program_log, "w") as err:
        program = subprocess.Popen(["unshare", "--mount", "sh", "-c", mount, "sh", hosts, resolver, args.program],
                                   env=env, stderr=err)
    try:
        check(wait_for(lambda: "the host name could not be resolved" in log(), 30),
              "a host name that cannot be resolved is logged with its reason")
        check(wait_for(lambda: shown() == "connecting", 5), "the window shows the connecting page")
        check(not standin.requests(standin.logs[-1]), "nothing reached the application")
        with open(hosts, "a") as f:  # the same file, so the program's view of it changes too
            f.write(f"127.0.0.1 {APP_HOST}\n")
        check(wait_for(lambda: standin.reports() > 0, 75), "once the name resolves the page loads without a restart")
        check(wait_for(lambda: shown() == "app", 5), "the window shows the application's page")
        check(program.poll() is None, "the program ran throughout")
    finally:
        end(program)
        standin.stop()
        if failures:
            print("--- program log (names) ---\n" + log(), flush=True)


if __name__ == "__main__":
    main()
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        sys.exit(1)
