#!/usr/bin/env python3
"""Launch-to-load time and peak memory of the shell against a minimal GTK + WebKitGTK program.

    scripts/with-display python3 benchmarks/shell/bench.py --program BUILD/app/quorvane \
        --tls BUILD/fixtures/tls [--runs 7]

Both load the same login page from an HTTPS stand-in on pos.quorvane.test:8443. The time runs
from starting the process to the page's load event, which the page reports to the stand-in; the
memory is the sum of the peak resident sizes (VmHWM) of the process and all its descendants (the
web and network processes), read once the page has loaded and settled.
"""
import argparse
import http.server
import os
import sys
import shutil
import statistics
import subprocess
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "demo"))
from tls_server import TLSServer, tls_context  # noqa: E402

HERE = Path(__file__).resolve().parent
SITE = HERE.parents[1] / "demo" / "site"
URL = "https://pos.quorvane.test:8443/login"
BEACON = b"<script>addEventListener('load', () => fetch('/loaded'));</script>"

loaded = threading.Event()
loaded_at = [0.0]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/loaded":
            loaded_at[0] = time.monotonic()
            loaded.set()
            body, kind = b"", "text/plain"
        elif self.path.startswith("/login"):
            body, kind = (SITE / "login.html").read_bytes().replace(b"</body>", BEACON + b"</body>"), "text/html"
        elif self.path == "/shop.css":
            body, kind = (SITE / "shop.css").read_bytes(), "text/css"
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def descendants(pid):
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                ppid = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry.name))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def peak_kib(pids):
    total = 0
    for p in pids:
        try:
            for line in Path(f"/proc/{p}/status").read_text().splitlines():
                if line.startswith("VmHWM:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def measure(cmd, settle):
    home = tempfile.mkdtemp(prefix="quorvane-bench-")
    os.mkdir(os.path.join(home, "run"), 0o700)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_RUNTIME_DIR=f"{home}/run")
    loaded.clear()
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not loaded.wait(60):
            raise RuntimeError(f"{cmd[0]} did not load the page")
        seconds = loaded_at[0] - start
        time.sleep(settle)
        memory = peak_kib(descendants(proc.pid))
    finally:
        for p in reversed(descendants(proc.pid)):
            try:
                os.kill(p, 9)
            except OSError:
                pass
        proc.wait()
        shutil.rmtree(home, ignore_errors=True)
    return seconds, memory


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--tls", required=True)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--settle", type=float, default=2.0)
    args = ap.parse_args()

    minimal = Path(tempfile.mkdtemp(prefix="quorvane-minimal-")) / "minimal"
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"], capture_output=True,
                           text=True, check=True).stdout.split()
    subprocess.run(["cc", "-O2", str(HERE / "minimal.c"), "-o", str(minimal), *flags], check=True)

    context = tls_context(Path(args.tls) / "server.pem", Path(args.tls) / "server.key")
    server = TLSServer(("127.0.0.1", 8443), Handler, context)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    programs = {"quorvane": [args.program],
                "minimal": [str(minimal), URL, str((Path(args.tls) / "ca.pem").resolve())]}
    results = {name: [] for name in programs}
    measure(programs["minimal"], 0.5)  # warms the disk cache for both
    for _ in range(args.runs):
        for name, cmd in programs.items():
            results[name].append(measure(cmd, args.settle))
    server.shutdown()

    print(f"{'':10} {'launch to load (s)':>20} {'peak memory (MiB)':>20}   ({args.runs} runs, medians)")
    medians = {}
    for name, runs in results.items():
        t = statistics.median(r[0] for r in runs)
        m = statistics.median(r[1] for r in runs) / 1024
        medians[name] = (t, m)
        print(f"{name:10} {t:20.3f} {m:20.1f}")
    q, b = medians["quorvane"], medians["minimal"]
    print(f"{'ratio':10} {q[0] / b[0]:20.2f} {q[1] / b[1]:20.2f}   (goal: within 1.15)")


if __name__ == "__main__":
    main()
