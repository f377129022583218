"""Small helpers the end-to-end drivers share: reporting checks, running a command, waiting."""
import argparse
import http.server
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "demo"))
from tls_server import TLSServer, tls_context  # noqa: E402

# Every failed check, in order; a driver exits non-zero when any is here.
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def run(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True).stdout.strip()


def wait_for(predicate, timeout, step=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def private_home(prefix, **extra):
    """A fresh home folder for one run of the program, with its own data, cache and runtime folders,
    and the environment that points the program at it (plus `extra` variables)."""
    home = tempfile.mkdtemp(prefix=prefix)
    runtime = os.path.join(home, "run")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_RUNTIME_DIR=runtime, **extra)
    return home, env


def program_arguments(*names, extend=None):
    """The command line of a driver of the program: --program and --standin, then each of `names`
    (e.g. "tls", "pages", "fixtures"), every one required; `extend(parser)` adds further options."""
    parser = argparse.ArgumentParser()
    for name in ("program", "standin") + names:
        parser.add_argument("--" + name, required=True)
    if extend:
        extend(parser)
    return parser.parse_args()


class Reports:
    """What the test pages sent back to the stand-in of the application, read from its request log."""

    def __init__(self, log_path):
        self.log_path = log_path

    def requests(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return re.findall(r'"GET (\S+) HTTP', f.read())

    def get(self):
        out = {}
        for path in self.requests():
            parsed = urllib.parse.urlparse(path)
            if parsed.path == "/report":
                q = urllib.parse.parse_qs(parsed.query)
                out[q["name"][0]] = json.loads(q["value"][0])
        return out


def port_open(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


# An xdg-open that records each call (its arguments and the opened file's SHA-256) as a JSON line.
RECORDER = r"""#!/usr/bin/env python3
import hashlib, json, sys
call = {"args": sys.argv[1:]}
try:
    with open(sys.argv[1], "rb") as f:
        call["sha256"] = hashlib.sha256(f.read()).hexdigest()
except (IndexError, OSError) as e:
    call["error"] = str(e)
with open(%r, "a") as f:
    f.write(json.dumps(call) + "\n")
"""


def recording_opener(folder, record):
    """Puts the recording xdg-open into `folder` (made here), writing its calls to `record`."""
    os.makedirs(folder)
    opener = os.path.join(folder, "xdg-open")
    with open(opener, "w") as f:
        f.write(RECORDER % record)
    os.chmod(opener, 0o755)


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """A test server's handler: answers that no cache keeps, and no request log on the test's output."""

    def reply(self, status, body, kind):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def answer_html(handler, status, body):
    """Sends `body` (bytes) as an HTML answer with `status` from a BaseHTTPRequestHandler."""
    handler.send_response(status)
    handler.send_header("Content-Type", "text/html")
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


def serve_https(handler, cert_dir, port=8443):
    """A threading HTTPS server on 127.0.0.1:`port` with the certificate in `cert_dir`, serving
    in the background; stop it with shutdown() and server_close()."""
    context = tls_context(os.path.join(cert_dir, "server.pem"), os.path.join(cert_dir, "server.key"))
    server = TLSServer(("127.0.0.1", port), handler, context)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def grey_png(width, height, grey):
    """An 8-bit greyscale PNG of `width` x `height` whose pixel (x, y) is grey(x, y)."""
    import struct
    import zlib

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    rows = b"".join(b"\0" + bytes(grey(x, y) for x in range(width)) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def raster_receipt(width, height, grey, threshold=128, band_rows=128, tail=b""):
    """The ESC/POS bytes of a picture at the paper's width, worked out from the command layout
    alone: ESC @, the dots (a grey below `threshold` burns) without the blank rows at the end, in
    GS v 0 bands of `band_rows`, then `tail` (feed, cut)."""
    stride = (width + 7) // 8
    rows = []
    for y in range(height):
        row = bytearray(stride)
        for x in range(width):
            if grey(x, y) < threshold:
                row[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(row))
    while rows and not any(rows[-1]):
        rows.pop()
    out = b"\x1b@"
    for at in range(0, len(rows), band_rows):
        band = rows[at:at + band_rows]
        out += b"\x1dv0\0" + bytes([stride & 0xFF, stride >> 8, len(band) & 0xFF, len(band) >> 8]) + b"".join(band)
    return out + tail


def receipt_bitmap(x, y):
    """A small receipt-like bitmap: a black bar, a grey one that the threshold turns black or
    white, a lone dot and blank rows at the end."""
    if 4 <= y < 20 and 8 <= x < 300:
        return 0
    if 30 <= y < 40 and x < 200:
        return 100 if x < 100 else 160
    if y == 50 and x == 575:
        return 0
    return 255


class StepSite:
    """Serves `page` on every host and hands it the steps the driver queues, one a fetch of /next;
    keeps what the page reports to /report?name=... by name. `files` maps further paths to
    (body bytes, content type)."""

    def __init__(self, tls, page, files=None):
        self.lock = threading.Lock()
        self.steps, self.reports = [], {}
        files = files or {}
        site = self

        class Handler(QuietHandler):
            def do_GET(self):
                url = urllib.parse.urlparse(self.path)
                if url.path == "/next":
                    with site.lock:
                        step = site.steps.pop(0) if site.steps else {}
                    return self.reply(200, json.dumps(step).encode(), "application/json")
                if url.path in files:
                    return self.reply(200, *files[url.path])
                return self.reply(200, page.encode(), "text/html")

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                url = urllib.parse.urlparse(self.path)
                if url.path == "/report":
                    name = urllib.parse.parse_qs(url.query)["name"][0]
                    with site.lock:
                        site.reports[name] = json.loads(body)
                self.reply(204, b"", "text/plain")

        self.server = serve_https(Handler, tls)
        self.count = 0

    def run(self, code, timeout=20):
        """Runs `code` in the page; its outcome: {"ok": value} or {"error": text, "name": ...}."""
        self.count += 1
        name = "step%d" % self.count
        with self.lock:
            self.steps.append({"name": name, "code": code})
        got = wait_for(lambda: self.reports.get(name), timeout, 0.05)
        return got if got else {"error": "the page did not report within %d s" % timeout}

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def rss_kib(pid):
    """The resident memory of process `pid` (VmRSS) in KiB; 0 where the kernel gives none."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0
