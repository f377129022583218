#!/usr/bin/env python3
"""The page bridge while the window moves between documents, with the real program.

    bridge_e2e.py --program PATH --tls DIR [--rounds N] [--rounds-only]

Run under scripts/with-display. One HTTPS server on the app port serves every host's pages and
takes their reports. (a) The app's page goes on to a second page and comes back with
history.back() from the back/forward cache: every call it makes then settles, none stays pending,
and a call after the restore is answered. (b) N rounds of a foreign page (evil.test) that floods
list_printers while it makes its own load fail with 503, so that the shell loads its connecting
page: none of its calls is ever admitted, neither before nor while the shell navigates away.
Then the page's web process goes: (c) killed while a call of the page waits on the print server, the
same page is back and answers, and the old document's call, once the server answers it, is not
answered into the new document, whose own call with the same number still waits; (d) killed three
times in a row, the connecting page shows, then the page again; (e) a page that spins forever is
logged as not responding, ended and loaded again. Prints the rounds, the calls sent and the
answers; exits non-zero listing every failed check.
"""
import argparse
import http.server
import re
import json
import os
import socket
import subprocess
import sys
import threading
import time
import urllib.parse
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import answer_html, check, failures, private_home, run, serve_https, wait_for, port_open  # noqa: E402

APP = "https://pos.quorvane.test:8443"
FOREIGN = "https://evil.test:8443"
REFUSAL = "Command list_printers not allowed by ACL"
EARLIER = "The call came from a document that was replaced or reloaded; it was not run."

REPORT = """
const report = (name, value) => navigator.sendBeacon('/report?name=' + encodeURIComponent(name) +
                                                     '&value=' + encodeURIComponent(JSON.stringify(value)));
const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: String(e) }));
"""

# The app's page: first a round trip through the back/forward cache, then the foreign rounds.
LOGIN = """<!doctype html><html><head><meta charset="utf-8"><title>login</title></head><body><script>%s
const invoke = window.quorvane.invoke;
const settleWithin = (p, ms) => Promise.race([outcome(p), new Promise((r) => setTimeout(() => r('pending'), ms))]);
window.addEventListener('pageshow', async (event) => {
  if (!sessionStorage.getItem('went')) {
    sessionStorage.setItem('went', '1');
    await report('first', await outcome(invoke('plugin:app|name')));
    setTimeout(() => { location.href = '/second'; }, 100);
    return;
  }
  if (!sessionStorage.getItem('restored')) {
    sessionStorage.setItem('restored', '1');
    const calls = [];
    for (let i = 0; i < 9; ++i) calls.push(settleWithin(invoke('plugin:app|name'), 5000));
    const answers = await Promise.all(calls);
    await new Promise((r) => setTimeout(r, 300));
    const later = await settleWithin(invoke('plugin:app|name'), 5000);
    report('restored', { persisted: event.persisted, answers, later });
  }
  setTimeout(() => { location.href = '%s/foreign'; }, 100);
});
</script></body></html>""" % (REPORT, FOREIGN)

# The app's page once the rounds are done: painted in the app's colour, it reports each load with
# an answer, and spins for good when the test says so.
SHOP = """<!doctype html><html><head><meta charset="utf-8"><title>shop</title></head>
<body style="margin:0;height:100vh;background:#123456"><script>%s
(async () => {
  report('shop', { href: location.href, answer: await outcome(window.quorvane.invoke('plugin:app|name')) });
  let slow = false;
  setInterval(async () => {
    const asked = await (await fetch('/spin', { cache: 'no-store' })).text();
    if (asked === 'yes') for (;;) {}
    // The document's second call: one that waits on the print server until the test lets it go.
    if (asked === 'slow' && !slow) {
      slow = true;
      const call = outcome(window.quorvane.invoke('list_printers'));
      report('slow-sent', { href: location.href });
      report('slow-answered', { href: location.href, answer: await call });
    }
  }, 200);
})();
</script></body></html>""" % REPORT

SECOND = """<!doctype html><html><head><meta charset="utf-8"><title>second</title></head><body><script>
window.addEventListener('load', () => setTimeout(() => history.back(), 200));
</script></body></html>"""

# The foreign page: list_printers as fast as the page can send, before and while its own load of
# /down fails and the shell replaces it with the connecting page. Any answer that is neither the
# refusal nor the earlier-document error would be an admitted call.
FOREIGN_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>foreign</title></head><body><script>%s
const invoke = window.quorvane.invoke;
let sent = 0, refused = 0, earlier = 0;
const call = () => {
  ++sent;
  outcome(invoke('list_printers')).then((a) => {
    if (a.error === 'Error: %s' || a.error === '%s') ++refused;
    else if (a.error === 'Error: %s' || a.error === '%s') ++earlier;
    else report('admitted', { href: location.href, answer: a });
  });
};
window.addEventListener('pagehide', () => report('round', { sent, refused, earlier }));
setInterval(() => { for (let i = 0; i < 4; ++i) call(); }, 0);
setTimeout(() => { location.href = '/down'; }, 150);
</script></body></html>""" % (REPORT, REFUSAL, REFUSAL, EARLIER, EARLIER)


class Site:
    """The pages of every host on the app port, and what they report."""

    def __init__(self, tls, rounds):
        self.reports, self.rounds, self.foreign_loads, self.lock = [], rounds, 0, threading.Lock()
        self.spin = False
        self.slow = False  # every document shown makes one call that waits on the print server
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                url = urllib.parse.urlparse(self.path)
                host = (self.headers.get("Host") or "").split(":")[0]
                if url.path == "/report":
                    q = urllib.parse.parse_qs(url.query)
                    with site.lock:
                        site.reports.append((q["name"][0], json.loads(q["value"][0])))
                    return self.answer(204, b"")
                if host == "pos.quorvane.test" and url.path == "/login":
                    return self.answer(200, (LOGIN if site.more_rounds() else SHOP).encode())
                if url.path == "/spin":
                    with site.lock:
                        spin, site.spin = site.spin, False  # once: the page loaded again must not spin
                        slow = site.slow
                    return self.answer(200, b"yes" if spin else b"slow" if slow else b"no")
                if host == "pos.quorvane.test" and url.path == "/second":
                    return self.answer(200, SECOND.encode())
                if host == "evil.test" and url.path == "/foreign":
                    with site.lock:
                        site.foreign_loads += 1
                    return self.answer(200, FOREIGN_PAGE.encode())
                # The foreign page's own load that fails: the shell takes over with its connecting page.
                return self.answer(503, b"<p>down</p>")

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                self.do_GET()

            def answer(self, status, body):
                answer_html(self, status, body)

            def log_message(self, *args):
                pass

        self.server = serve_https(Handler, tls)

    def more_rounds(self):
        with self.lock:
            return self.foreign_loads < self.rounds

    def named(self, name):
        with self.lock:
            return [value for n, value in self.reports if n == name]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class PrintServer:
    """A print server on a Unix socket that takes every connection and hangs it up at once (each
    printing call fails fast), or, while told to hold, keeps it open unanswered until released.
    The client library tries a connection hung up during its request once more, so a released call
    ends only when holding is off."""

    def __init__(self, path):
        self.path, self.holding, self.held, self.lock = path, False, [], threading.Lock()
        self.accepted = 0
        self.socket = socket.socket(socket.AF_UNIX)
        self.socket.bind(path)
        self.socket.listen(16)
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            with self.lock:
                self.accepted += 1
                if self.holding:
                    self.held.append(connection)
                    continue
            connection.close()

    def hold(self, holding):
        """Holds the connections that come from now on, or hangs them up; returns how many came so far."""
        with self.lock:
            self.holding = holding
            return self.accepted

    def held_count(self):
        with self.lock:
            return len(self.held)

    def release(self, index):
        """Hangs up the index-th held connection: its call then fails."""
        with self.lock:
            self.held[index].close()

    def stop(self):
        with self.lock:
            self.holding = False
            for connection in self.held:
                connection.close()
        self.socket.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--tls", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--rounds-only", action="store_true", help="only the back/forward and foreign rounds")
    args = ap.parse_args()

    if port_open(8443):
        check(False, "nothing else listens on the app port 8443")
        return
    # A print server that hangs up: an admitted list_printers answers at once, with an error, but
    # never with the refusal.
    home, env = private_home("quorvane-bridge-")
    printing = PrintServer(os.path.join(home, "cups.sock"))
    env["CUPS_SERVER"] = printing.path
    site = Site(args.tls, args.rounds)
    program_log = os.path.join(home, "program.log")
    started = time.monotonic()
    with open(program_log, "w") as err:
        program = subprocess.Popen([args.program], env=env, stderr=err)
    try:
        back_forward(site)
        foreign_rounds(site, args.rounds)
        if not args.rounds_only:
            log = lambda: open(program_log, errors="replace").read()  # noqa: E731
            web_process_ends(site, program, printing, log)
        check(program.poll() is None, "the program ran throughout")
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        site.stop()
        printing.stop()
        if failures:
            print("--- program log ---\n" + open(program_log, errors="replace").read(), flush=True)
    print(f"{time.monotonic() - started:.0f} s in all", flush=True)


def back_forward(site):
    first = wait_for(lambda: site.named("first"), 30)
    check(first == [{"ok": "quorvane"}], f"the app's page is answered (got {first})")
    restored = wait_for(lambda: site.named("restored"), 30)
    check(bool(restored), "the page came back with history.back()")
    if not restored:
        return
    got = restored[0]
    check(got["persisted"] is True, f"it came back from the back/forward cache (got {got})")
    answers = got["answers"]
    settled = [a for a in answers if a != "pending"]
    check(answers == [{"ok": "quorvane"}] * 9,
          f"all 9 calls made on the restore are answered, none is left pending (got {answers})")
    check(got["later"] == {"ok": "quorvane"}, f"a call after the restore is answered (got {got['later']})")


def foreign_rounds(site, rounds):
    def progress():
        reported = len(site.named("round"))
        if reported and reported % 50 == 0 and reported != progress.shown:
            progress.shown = reported
            print(f"  {reported} rounds, {len(site.named('admitted'))} admitted", flush=True)
        return reported >= rounds and not site.more_rounds()
    progress.shown = 0
    done = wait_for(progress, 8 * rounds + 20)
    time.sleep(1)  # the last answers' reports
    counts = site.named("round")
    sent = sum(c["sent"] for c in counts)
    refused = sum(c["refused"] for c in counts)
    earlier = sum(c["earlier"] for c in counts)
    admitted = site.named("admitted")
    print(f"foreign rounds: {len(counts)}, calls sent: {sent}, refused: {refused}, "
          f"refused as an earlier document's: {earlier}, admitted: {len(admitted)}", flush=True)
    check(bool(done), f"the window went through {rounds} foreign rounds (reported {len(counts)})")
    check(not admitted, f"no call of the foreign page is ever admitted (got {admitted[:5]})")



def shown():
    """What the middle of the screen shows: "connecting" (the local page's orange mark), "shop" or other."""
    pixels = run("import", "-window", "root", "-crop", "1x400+960+340", "-depth", "8", "txt:-").upper()
    return "connecting" if "#EA580C" in pixels else "shop" if "#123456" in pixels else "other"


def kill_web_processes(program):
    """kill -9 of the program's web processes (the page's, and any kept for later pages)."""
    pids = run("pgrep", "-P", str(program.pid), "WebKitWebProces").split()
    for pid in pids:
        os.kill(int(pid), 9)
    return pids


def web_process_ends(site, program, printing, log):
    loads = lambda: site.named("shop")  # noqa: E731
    check(wait_for(lambda: loads() and shown() == "shop", 20), "the shop page is shown and reports")
    first = loads()[-1]
    check(first["answer"] == {"ok": "quorvane"}, f"its call is answered (got {first})")

    # (c) One kill while the page's second call waits on the print server: the same page is back,
    # and its calls answer. How fast is printed, not checked: the goal is 5 s, which a loaded
    # machine may miss without any fault of the program.
    printing.hold(True)
    with site.lock:
        site.slow = True
    check(wait_for(lambda: site.named("slow-sent") and printing.held_count() == 1, 10),
          "the page's second call waits on the print server")
    before = len(loads())
    killed = time.monotonic()
    check(bool(kill_web_processes(program)), "the page's web process is killed")
    check(wait_for(lambda: len(loads()) > before, 20), "the same page is back")
    print(f"page back {time.monotonic() - killed:.1f} s after the kill", flush=True)
    again = loads()[-1]
    check(again == first, f"at the address it was shown from, and its call is answered (got {again})")
    check("the page's process ended (it crashed); loading https://pos.quorvane.test:8443 again" in log(),
          "the end is logged with its reason")
    # The new document's second call has the number the old one's had, and waits as well. The old
    # call's answer comes first; it must not settle the new document's call.
    check(wait_for(lambda: len(site.named("slow-sent")) == 2 and printing.held_count() == 2, 10),
          "the new document's second call waits on the print server too")
    accepted = printing.hold(False)
    printing.release(0)
    check(wait_for(lambda: printing.accepted > accepted, 5), "the old document's call is answered (by a failure)")
    time.sleep(2)
    check(not site.named("slow-answered"),
          f"the old document's answer is not answered into the new one (got {site.named('slow-answered')})")
    printing.release(1)
    answered = wait_for(lambda: site.named("slow-answered"), 10) or []
    check(len(answered) == 1 and answered[0]["answer"] == {"ok": []},
          f"the new document's own call is answered once its own connection ends: no printers (got {answered})")
    with site.lock:
        site.slow = False

    # (d) Three ends within five minutes: the connecting page, then the page again on the back-off.
    before = len(loads())
    wait_for(lambda: kill_web_processes(program), 5)
    check(wait_for(lambda: len(loads()) > before, 20), "after the second end the page is back too")
    before = len(loads())
    wait_for(lambda: kill_web_processes(program), 5)
    check(wait_for(lambda: "3 times within 5 minutes" in log(), 5), "the third end within five minutes is logged")
    # The back-off's first retry comes 2 s after it is shown, less than a screenshot may take on a
    # busy machine: the engine's report that it showed the page is read from the log.
    check(wait_for(lambda: "the connecting page says the page stopped" in log(), 20),
          "the connecting page shows, saying the page stopped")
    check(wait_for(lambda: len(loads()) > before and shown() == "shop", 10), "then the page comes back")

    # (e) A page that spins: the engine reports it unresponsive once it fails to answer the window
    # (a click and a key here, as at a till: mouse moves alone start no such watch); after 30 s
    # the shell ends its process and loads it again.
    before = len(loads())
    with site.lock:
        site.spin = True
    spun = time.monotonic()
    def nudge():
        run("xdotool", "mousemove", "900", "500", "click", "1", "key", "shift")
        return "is not responding" in log()
    check(wait_for(nudge, 15, step=0.5), "the spinning page is logged as not responding")
    check(wait_for(lambda: len(loads()) > before, 60 - (time.monotonic() - spun)),
          "it is ended and loaded again (the goal: within 40 s, printed below)")
    check(re.search(r"has not responded for 30 s; ending its process", log()) is not None, "the end is logged")
    print(f"spinning page back after {time.monotonic() - spun:.1f} s", flush=True)


if __name__ == "__main__":
    main()
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        sys.exit(1)
