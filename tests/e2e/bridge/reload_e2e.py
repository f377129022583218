#!/usr/bin/env python3
"""A page that listens to printers-changed reloads while the print server hangs, with the real
program.

    reload_e2e.py --program PATH --tls DIR

Run under scripts/with-display. The print server takes every connection and never answers, so the
thread behind printers-changed is stuck in its first request. The page then reloads; the reloaded
page listens again and makes a call, which must be answered promptly: the window may not wait for
the stuck thread. Exits non-zero listing every failed check.
"""
import argparse
import http.server
import json
import os
import subprocess
import sys
import threading
import time
import urllib.parse
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import answer_html, check, failures, private_home, serve_https, wait_for, port_open  # noqa: E402
from bridge_e2e import PrintServer  # noqa: E402

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>shop</title></head><body><script>
const report = (name, value) => navigator.sendBeacon('/report?name=' + encodeURIComponent(name) +
                                                     '&value=' + encodeURIComponent(JSON.stringify(value)));
(async () => {
  const load = Number(sessionStorage.getItem('loads') || 0) + 1;
  sessionStorage.setItem('loads', String(load));
  await window.quorvane.event.listen('printers-changed', () => {});
  let answer;
  try { answer = { ok: await window.quorvane.invoke('plugin:app|name') }; } catch (e) { answer = { error: String(e) }; }
  report('loaded', { load, answer });
  if (load > 1) return;
  const poll = setInterval(async () => {
    if ((await (await fetch('/reload', { cache: 'no-store' })).text()) !== 'yes') return;
    clearInterval(poll);
    location.reload();
  }, 100);
})();
</script></body></html>"""


class Site:
    def __init__(self, tls):
        self.reports, self.reload, self.lock = [], False, threading.Lock()
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                url = urllib.parse.urlparse(self.path)
                if url.path == "/report":
                    q = urllib.parse.parse_qs(url.query)
                    with site.lock:
                        site.reports.append((q["name"][0], json.loads(q["value"][0]), time.monotonic()))
                    return self.answer(204, b"")
                if url.path == "/reload":
                    with site.lock:
                        return self.answer(200, b"yes" if site.reload else b"no")
                return self.answer(200, PAGE.encode())

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                self.do_GET()

            def answer(self, status, body):
                answer_html(self, status, body)

            def log_message(self, *args):
                pass

        self.server = serve_https(Handler, tls)

    def loads(self):
        with self.lock:
            return [(value, at) for name, value, at in self.reports if name == "loaded"]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--tls", required=True)
    args = ap.parse_args()
    if port_open(8443):
        check(False, "nothing else listens on the app port 8443")
        return
    home, env = private_home("quorvane-reload-")
    printing = PrintServer(os.path.join(home, "cups.sock"))
    printing.hold(True)
    env["CUPS_SERVER"] = printing.path
    site = Site(args.tls)
    program_log = os.path.join(home, "program.log")
    with open(program_log, "w") as err:
        program = subprocess.Popen([args.program], env=env, stderr=err)
    try:
        first = wait_for(lambda: site.loads(), 30)
        check(bool(first) and first[0][0]["answer"] == {"ok": "quorvane"}, f"the page listens and is answered (got {first})")
        check(wait_for(lambda: printing.held_count() >= 1, 10), "the print server holds the printer watch's request")
        with site.lock:
            site.reload = True
        asked = time.monotonic()
        second = wait_for(lambda: len(site.loads()) >= 2, 30)
        took = time.monotonic() - asked
        print(f"reloaded page answered {took:.1f} s after the reload was asked for", flush=True)
        check(bool(second) and site.loads()[1][0] == {"load": 2, "answer": {"ok": "quorvane"}},
              f"the reloaded page listens again and is answered (got {site.loads()})")
        # A reload and one call take well under a second; the window stuck behind the print
        # server took a minute.
        check(took < 10, f"promptly, while the print server still hangs (took {took:.1f} s)")
        check(program.poll() is None, "the program ran throughout")
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        site.stop()
        printing.stop()
        if failures:
            print("--- program log ---\n" + open(program_log, errors="replace").read(), flush=True)


if __name__ == "__main__":
    main()
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        sys.exit(1)
