#!/usr/bin/env python3
"""Round trip of a page's command call: from `window.quorvane.invoke` in the page's script to its
answer, in the real program.

    scripts/with-display python3 benchmarks/channel/bench.py --program BUILD/app/quorvane \
        --tls BUILD/fixtures/tls [--calls 5000] [--warmup 500] [--cups-standin scripts/cups-standin.sh]

The program opens the login page from an HTTPS stand-in on pos.quorvane.test:8443. The page makes
the warm-up calls, then the measured calls one after another (each awaited before the next), timing
each with performance.now(), and posts the times back. Reported: median, p90, p99 and mean per call,
and calls per second over the whole series. "plugin:app|version" is answered inside the shell;
with --cups-standin, list_printers also runs, against a private CUPS server with four queues.
"""
import argparse
import http.server
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "load"))
from load import ISOLATED, reply  # noqa: E402
from support import TLSServer, tls_context  # noqa: E402

PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Sign in</title></head><body><script>
const commands = %(commands)s, calls = %(calls)d, warmup = %(warmup)d;
(async () => {
  const invoke = window.quorvane.invoke;
  const results = {};
  for (const command of commands) {
    for (let i = 0; i < warmup; i++) await invoke(command);
    const times = new Float64Array(calls);
    const first = await invoke(command);
    const began = performance.now();
    for (let i = 0; i < calls; i++) {
      const start = performance.now();
      await invoke(command);
      times[i] = performance.now() - start;
    }
    results[command] = { isolated: self.crossOriginIsolated, times: Array.from(times), total: performance.now() - began, answer: first };
  }
  await fetch('/results', { method: 'POST', body: JSON.stringify(results) });
})().catch((e) => fetch('/results', { method: 'POST', body: JSON.stringify({ error: String(e) }) }));
</script></body></html>
"""

done = threading.Event()
received = {}


def handler_for(page):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if not self.path.startswith("/login"):
                self.send_error(404)
                return
            reply(self, page.encode(), "text/html", ISOLATED)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", 0))
            received.update(json.loads(self.rfile.read(length)))
            self.send_response(204)
            self.end_headers()
            done.set()

        def log_message(self, *args):
            pass

    return Handler


def percentile(sorted_values, p):
    return sorted_values[min(len(sorted_values) - 1, int(round(p / 100 * (len(sorted_values) - 1))))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--tls", required=True)
    ap.add_argument("--calls", type=int, default=5000)
    ap.add_argument("--warmup", type=int, default=500)
    ap.add_argument("--cups-standin", help="scripts/cups-standin.sh: adds list_printers against a private CUPS")
    args = ap.parse_args()

    if socket.socket().connect_ex(("127.0.0.1", 8443)) == 0:
        raise SystemExit("another server holds port 8443")
    home = tempfile.mkdtemp(prefix="quorvane-bench-")
    os.mkdir(os.path.join(home, "run"), 0o700)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_RUNTIME_DIR=f"{home}/run")
    commands = ["plugin:app|version"]
    cups_dir = None
    if args.cups_standin:
        cups_dir = tempfile.mkdtemp(prefix="qb-cups-", dir="/tmp")
        out = subprocess.run([args.cups_standin, "start", cups_dir], capture_output=True, text=True, check=True).stdout
        env["CUPS_SERVER"] = re.search(r"export CUPS_SERVER=(\S+)", out).group(1)
        commands.append("list_printers")

    page = PAGE % {"commands": json.dumps(commands), "calls": args.calls, "warmup": args.warmup}
    context = tls_context(Path(args.tls) / "server.pem", Path(args.tls) / "server.key")
    server = TLSServer(("127.0.0.1", 8443), handler_for(page), context)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    proc = subprocess.Popen([args.program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not done.wait(600):
            raise SystemExit("the page did not report its times")
    finally:
        proc.kill()
        proc.wait()
        server.shutdown()
        if cups_dir:
            subprocess.run([args.cups_standin, "stop", cups_dir], capture_output=True)
        shutil.rmtree(home, ignore_errors=True)

    if "error" in received:
        raise SystemExit("the page failed: " + received["error"])
    first = received[commands[0]]
    values = sorted({round(t, 4) for t in first["times"]})
    steps = sorted({round(b - a, 4) for a, b in zip(values, values[1:]) if b - a > 0})
    print(f"{args.calls} sequential calls per command after {args.warmup} warm-up calls; times in ms "
          f"(page cross-origin isolated: {first['isolated']}, finest timer step seen: {steps[0] if steps else '?'} ms)")
    print(f"{'command':22} {'median':>8} {'p90':>8} {'p99':>8} {'mean':>8} {'calls/s':>9}   answer")
    for command in commands:
        r = received[command]
        times = sorted(r["times"])
        print(f"{command:22} {statistics.median(times):8.3f} {percentile(times, 90):8.3f} "
              f"{percentile(times, 99):8.3f} {statistics.fmean(times):8.3f} "
              f"{len(times) / (r['total'] / 1000):9.0f}   {json.dumps(r['answer'], ensure_ascii=False)}")
    print("goal: median under 1 ms")


if __name__ == "__main__":
    main()
