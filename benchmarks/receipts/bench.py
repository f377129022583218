#!/usr/bin/env python3
"""Receipts drawn from HTML, timed (run.sh says what and how).

    bench.py --program BUILD/app/quorvane --tls BUILD/fixtures/tls --cups-standin scripts/cups-standin.sh
             --node-modules DIR [--rounds N]
"""
import argparse
import base64
import glob
import http.server
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tests", "e2e"))
from support import private_home, serve_https  # noqa: E402

QUEUE = "quorvane-receipt"
WARM_UP = 5
HERE = os.path.dirname(os.path.abspath(__file__))

PAGE = """<!doctype html><html><head><meta charset="utf-8"></head><body><script>
const post = (path, body) => fetch(path, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());
(async () => {
  const { html, rounds, warm } = await post('/plan', {});
  const args = { printer: '%s', kind: 'html', html, paper: { width_dots: 576 }, cut: 'partial', feed_lines: 3 };
  const times = [];
  for (let i = 0; i < warm + rounds; ++i) {
    const started = performance.now();
    await window.quorvane.invoke('print_job', args);
    if (i >= warm) times.push(performance.now() - started);
  }
  const sizes = {};
  for (const command of ['gs_v_0', 'esc_star', 'gs_8_l']) {
    const preview = await window.quorvane.invoke('print_job', Object.assign({}, args, { raster: { command }, preview: true }));
    sizes[command] = { bytes: atob(preview.data).length, height: preview.height_dots };
  }
  await post('/done', { times, sizes });
})().catch((e) => post('/done', { error: String(e) }));
</script></body></html>""" % QUEUE


def receipt_html():
    logo = base64.b64encode(subprocess.run(
        ["convert", "-size", "240x90", "xc:white", "-fill", "black", "-draw", "roundrectangle 10,10 230,80 20,20",
         "-fill", "white", "-draw", "circle 120,45 120,25", "png:-"], capture_output=True, check=True).stdout).decode()
    qr = base64.b64encode(subprocess.run(["qrencode", "-s", "6", "-m", "2", "-o", "-",
                                          "https://pos.quorvane.test/invoice/2027-0042"],
                                         capture_output=True, check=True).stdout).decode()
    lines = "".join("<div class=row><span>%d x Item number %d</span><span>%d.%02d</span></div>" % (1 + i % 3, i, i, i * 7 % 100)
                    for i in range(40))
    return """<!doctype html><html><head><meta charset="utf-8"><style>
body { margin: 0; padding: 8px; font: 22px/1.3 'DejaVu Sans', sans-serif; color: #000; background: #fff; }
.row { display: flex; justify-content: space-between; } img { display: block; margin: 8px auto; }
</style></head><body><img src="data:image/png;base64,%s"><div style="text-align:center">QUORVANE DEMO SHOP</div>
%s<div class=row><b>TOTAL</b><b>123.45</b></div><img src="data:image/png;base64,%s"></body></html>""" % (logo, lines, qr)


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def shell_way(args, html, cups):
    lock = threading.Condition()
    state = {}

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.reply(PAGE.encode(), "text/html")

        def do_POST(self):
            body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))) or b"{}")
            with lock:
                if self.path == "/plan":
                    return self.reply(json.dumps({"html": html, "rounds": args.rounds, "warm": WARM_UP}).encode(),
                                      "application/json")
                state["done"] = body
                lock.notify_all()
            self.reply(b"{}", "application/json")

        def reply(self, body, kind):
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *a):
            pass

    server = serve_https(Handler, args.tls)
    home, env = private_home("quorvane-bench-receipts-", CUPS_SERVER=os.path.join(cups, "cups.sock"))
    program = subprocess.Popen([args.program], env=env, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        with lock:
            lock.wait_for(lambda: "done" in state, timeout=600)
        return state.get("done", {"error": "no answer"})
    finally:
        os.killpg(program.pid, signal.SIGKILL)
        program.wait()
        server.shutdown()
        server.server_close()


def chromium_way(args, html, height, cups, work):
    page = os.path.join(work, "receipt.html")
    with open(page, "w") as f:
        f.write(html)
    env = dict(os.environ, NODE_MODULES=args.node_modules, CUPS_SERVER=os.path.join(cups, "cups.sock"))
    times, size = [], 0
    for i in range(WARM_UP + args.rounds):
        shot, raw = os.path.join(work, "shot.png"), os.path.join(work, "receipt.bin")
        started = time.monotonic()
        subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                        "--force-device-scale-factor=1", "--window-size=576,%d" % height, "--screenshot=" + shot,
                        "file://" + page], capture_output=True, check=True, env=env)
        subprocess.run(["node", os.path.join(HERE, "encode.mjs"), shot, raw], check=True, env=env)
        subprocess.run(["lp", "-d", QUEUE, "-o", "raw", raw], capture_output=True, check=True, env=env)
        if i >= WARM_UP:
            times.append((time.monotonic() - started) * 1000)
        size = os.path.getsize(raw)
    return times, size


def main():
    ap = argparse.ArgumentParser()
    for name in ("--program", "--tls", "--cups-standin", "--node-modules"):
        ap.add_argument(name, required=True)
    ap.add_argument("--rounds", type=int, default=50)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="qv-bench-receipts-")
    cups = os.path.join("/tmp", "qv-brc-%d" % os.getpid())
    subprocess.run([args.cups_standin, "start", cups], capture_output=True, check=True)
    try:
        html = receipt_html()
        shell = shell_way(args, html, cups)
        if "error" in shell:
            print("the shell's way failed: %s" % shell["error"])
            sys.exit(1)
        height = shell["sizes"]["gs_v_0"]["height"]
        chromium, chromium_bytes = chromium_way(args, html, height, cups, work)
        print("receipt: 576 dots wide, %d dots tall, 40 lines, logo, QR code; %d rounds after %d warm-up" %
              (height, args.rounds, WARM_UP))
        print("%-52s %10s %10s" % ("call -> job at the spooler", "median ms", "p99 ms"))
        for name, times in (("quorvane print_job kind html", shell["times"]),
                            ("chromium --screenshot + esc-pos-encoder + lp", chromium)):
            print("%-52s %10.1f %10.1f" % (name, statistics.median(times), percentile(times, 99)))
        print("bytes per receipt:")
        for command, size in shell["sizes"].items():
            print("  quorvane %-10s %8d" % (command, size["bytes"]))
        print("  esc-pos-encoder (its raster image command) %8d" % chromium_bytes)
    finally:
        subprocess.run([args.cups_standin, "stop", cups], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
