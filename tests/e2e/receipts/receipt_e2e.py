#!/usr/bin/env python3
"""Receipts drawn from HTML, with the real program on a real display.

    receipt_e2e.py --program PATH --standin demo/standin.py --tls DIR --cups-standin scripts/cups-standin.sh

Run under scripts/with-display. The test serves the hosted application (HTTPS on 8443,
pos.quorvane.test); its page runs the steps the test hands it, each a print_job call, and posts
every answer back, with how long the page's own next call took meanwhile.

A receipt of text, a logo and a QR code goes through kind "html" to a private CUPS capture queue:
the captured raster, decoded here into an image, is the paper's width, tesseract reads its text
and zbarimg its QR code, and the preview answered the same bytes. Then the hostile documents: a
remote image (never fetched, left blank), a script (never run), an endless layout, a document that
keeps reloading itself, a broken PNG and a document of 2 MiB + 1 byte: each an error text or a
clean print, none a hang, and the window answers throughout.

Exits non-zero listing every failed check.
"""
import base64
import glob
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import (QuietHandler, check, failures, grey_png, private_home, program_arguments, raster_receipt,  # noqa: E402
                     receipt_bitmap, serve_https, wait_for)

QUEUE = "quorvane-receipt"
WIDTH = 576
QR_TEXT = "https://pos.quorvane.test/invoice/2027-0042"

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>till</title></head><body><script>
const post = (path, body) => fetch(path, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());
(async () => {
  const steps = await post('/plan', {});
  for (const step of steps) {
    const started = performance.now();
    const one = () => window.quorvane.invoke('print_job', step.args).then((v) => ({ ok: v }), (e) => ({ error: String(e) }));
    // Several at once: they are drawn one after the other, each answered.
    const call = step.together ? Promise.all(Array.from({ length: step.together }, one)) : one();
    // The window's own calls keep their answers while a document is drawn.
    await new Promise((r) => setTimeout(r, 100));
    const asked = performance.now();
    await window.quorvane.invoke('plugin:app|name');
    const answered_ms = performance.now() - asked;
    const answer = await call;
    await post('/result', { name: step.name, answer, ms: performance.now() - started, answered_ms });
  }
  await post('/done', {});
})();
</script></body></html>"""


def png_base64(*command):
    return base64.b64encode(subprocess.run(command, capture_output=True, check=True).stdout).decode()


def receipt_html(logo, qr):
    lines = "".join("<div class=row><span>%s</span><span>%s</span></div>" % item
                    for item in (("COFFEE", "3.50"), ("CROISSANT", "2.20"), ("WATER", "1.30")))
    return """<!doctype html><html><head><meta charset="utf-8"><style>
body { margin: 0; padding: 8px; font: 28px/1.35 'DejaVu Sans', sans-serif; color: #000; background: #fff; }
.row { display: flex; justify-content: space-between; }
.centre { text-align: center; }
img { display: block; margin: 8px auto; }
</style></head><body>
<img src="data:image/png;base64,%s" alt="">
<div class=centre>QUORVANE DEMO SHOP</div>
%s
<div class=row><b>TOTAL</b><b>7.00</b></div>
<img src="data:image/png;base64,%s" alt="">
<div class=centre>THANK YOU</div>
</body></html>""" % (logo, lines, qr)


def hostile_documents():
    text = "<p style='font:28px sans-serif'>%s</p>"
    return [
        ("remote image", "<!doctype html>" + text % "REMOTE BLANK" +
         "<img src='https://pos.quorvane.test:8443/remote.png' width=200 height=200>"
         "<img src='file:///etc/hostname' width=50 height=50>"),
        ("script", "<!doctype html>" + text % "SCRIPT OFF" +
         "<script>document.body.innerHTML='<div style=\"height:4000px;background:#000\"></div>';"
         "fetch('https://pos.quorvane.test:8443/remote.png');</script>"
         "<img src='data:image/png;base64,iVBORw0KGgo=' onerror=\"document.body.style.background='#000'\">"),
        ("endless layout", "<!doctype html><div style='height:10000000px;background:#000'></div>"),
        ("reloading", "<!doctype html><meta http-equiv='refresh' content='0'>" + text % "RELOADING"),
        ("broken png", "<!doctype html>" + text % "BROKEN PNG" +
         "<img src='data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB' width=100 height=100>"),
        ("too large", "<!doctype html><p>" + "x" * (2 * 1024 * 1024 + 1 - len("<!doctype html><p>"))),
    ]


class Application:
    """The hosted application's stand-in: the page, its plan and what it posts."""

    def __init__(self, cert_dir, plan):
        self.lock = threading.Condition()
        self.results, self.done, self.remote = [], False, []
        app = self

        class Handler(QuietHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                path = urllib.parse.urlparse(self.path).path
                if path == "/login":
                    return self.reply(200, PAGE.encode(), "text/html")
                with app.lock:
                    app.remote.append(path)
                self.reply(404, b"", "text/plain")

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))) or b"{}")
                path = urllib.parse.urlparse(self.path).path
                reply = {}
                with app.lock:
                    if path == "/plan":
                        reply = plan
                    elif path == "/result":
                        app.results.append(body)
                    elif path == "/done":
                        app.done = True
                    app.lock.notify_all()
                self.reply(200, json.dumps(reply).encode(), "application/json")

        self.server = serve_https(Handler, cert_dir)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def raster_rows(data):
    """The dots of a receipt of GS v 0 bands: (width, rows of bytes); anything else fails a check."""
    check(data[:2] == b"\x1b@", "the job starts with ESC @")
    at, width, rows = 2, None, []
    while at + 8 <= len(data) and data[at:at + 3] == b"\x1dv0":
        stride = data[at + 4] | data[at + 5] << 8
        height = data[at + 6] | data[at + 7] << 8
        at += 8
        for _ in range(height):
            rows.append(data[at:at + stride])
            at += stride
        width = stride * 8
    return width, rows, data[at:]


def write_pbm(path, width, rows):
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (width, len(rows)))
        for row in rows:
            f.write(row)


def pgm_of_png(png, folder, name):
    path = os.path.join(folder, name + ".png")
    with open(path, "wb") as f:
        f.write(png)
    return path


def main():
    args = program_arguments("tls", "cups-standin")
    if socket.socket().connect_ex(("127.0.0.1", 8443)) == 0:
        check(False, "nothing else listens on the app port 8443")
        sys.exit(1)
    work = tempfile.mkdtemp(prefix="qv-receipt-")
    cups = os.path.join("/tmp", "qv-rcpt-%d" % os.getpid())
    started = subprocess.run([args.cups_standin, "start", cups], capture_output=True, text=True)
    if not check(started.returncode == 0, "the private CUPS server starts"):
        print(started.stderr)
        sys.exit(1)
    logo = png_base64("convert", "-size", "240x90", "xc:white", "-fill", "black", "-draw", "roundrectangle 10,10 230,80 20,20",
                      "-fill", "white", "-draw", "circle 120,45 120,25", "png:-")
    qr = png_base64("qrencode", "-s", "6", "-m", "2", "-o", "-", QR_TEXT)
    receipt = receipt_html(logo, qr)
    paper = {"width_dots": WIDTH, "dpi": 203}
    plan = [{"name": "preview", "args": {"printer": QUEUE, "kind": "html", "html": receipt, "paper": paper,
                                         "cut": "partial", "feed_lines": 3, "preview": True}},
            {"name": "print", "args": {"printer": QUEUE, "kind": "html", "html": receipt, "paper": paper,
                                       "cut": "partial", "feed_lines": 3}}]
    plan.append({"name": "together", "together": 4,
                 "args": dict(plan[0]["args"])})
    # The bitmap the Windows test draws through the engine stand-in: its bytes here are the same.
    plan.append({"name": "bitmap", "args": {"printer": QUEUE, "kind": "image", "paper": paper, "cut": "full",
                                            "raster": {"dither": "none"}, "preview": True,
                                            "data": base64.b64encode(grey_png(576, 64, receipt_bitmap)).decode()}})
    for name, html in hostile_documents():
        plan.append({"name": name, "args": {"printer": QUEUE, "kind": "html", "html": html, "preview": True}})
    app = Application(args.tls, plan)
    home, env = private_home("quorvane-receipt-", CUPS_SERVER=os.path.join(cups, "cups.sock"))
    log_path = os.path.join(home, "program.log")
    with open(log_path, "w") as err:
        program = subprocess.Popen([os.path.abspath(args.program)], env=env, stderr=err, start_new_session=True)
    try:
        with app.lock:
            app.lock.wait_for(lambda: app.done, timeout=180)
        results = {r["name"]: r for r in app.results}
        check(app.done, "the page ran every step (%d of %d)" % (len(results), len(plan)))

        # The receipt: the preview, then the job as CUPS captured it.
        preview = results.get("preview", {}).get("answer", {}).get("ok")
        check(preview is not None, "the preview answers (%s)" % str(results.get("preview"))[:120])
        jobs = wait_for(lambda: glob.glob(os.path.join(cups, "jobs", QUEUE, "job-*.bin")), 10)
        check(len(jobs) == 1, "one job reached the capture queue (%s)" % jobs)
        printed = results.get("print", {}).get("answer", {})
        check("ok" in printed and isinstance(printed["ok"].get("job"), int), "the print answers its job (%s)" % printed)
        if preview and jobs:
            data = open(jobs[0], "rb").read()
            check(base64.b64decode(preview["data"]) == data, "the preview's bytes are the job's bytes (%d)" % len(data))
            check(preview["width_dots"] == WIDTH, "the preview is %d dots wide" % preview["width_dots"])
            width, rows, tail = raster_rows(data)
            check(width == WIDTH, "the captured raster is %s dots wide" % width)
            check(len(rows) == preview["height_dots"], "and as tall as the preview says (%d)" % len(rows))
            check(tail == b"\x1bd\x03\x1dV\x01", "feed and partial cut follow the raster (%s)" % tail.hex())
            image = os.path.join(work, "receipt.pbm")
            write_pbm(image, width, rows)
            text = subprocess.run(["tesseract", image, "-", "--psm", "6"], capture_output=True, text=True).stdout
            words = ["QUORVANE", "DEMO", "SHOP", "COFFEE", "CROISSANT", "TOTAL", "7.00", "THANK"]
            read = [w for w in words if w in text.upper()]
            check(len(read) == len(words), "the receipt's text reads back (%s of %s)" % (read, words))
            decoded = subprocess.run(["zbarimg", "--raw", "-q", image], capture_output=True, text=True).stdout.strip()
            check(decoded == QR_TEXT, "the QR code decodes to the page's text (%r)" % decoded)
            # The logo: a dark band in the rows above the shop's name.
            top = sum(bin(b).count("1") for row in rows[:120] for b in row)
            check(top > 240 * 60 // 2, "the logo is drawn at the top (%d dots)" % top)

        together = results.get("together", {}).get("answer", [])
        check(isinstance(together, list) and len(together) == 4 and
              all(a.get("ok", {}).get("data") == (preview or {}).get("data") for a in together),
              "four at once: each is drawn, to the same bytes (%s)" % [list(a) for a in together if isinstance(a, dict)])

        bitmap = results.get("bitmap", {}).get("answer", {}).get("ok") or {}
        check(base64.b64decode(bitmap.get("data", "")) == raster_receipt(576, 64, receipt_bitmap, tail=b"\x1dV\x00"),
              "a bitmap's bytes are its ESC/POS raster as the command layout gives it")

        # The hostile documents.
        def answer(name):
            return results.get(name, {}).get("answer", {})

        for name, _ in hostile_documents():
            r = results.get(name, {})
            check(r.get("ms", 1e9) < 15000, "%s: answered within 15 s (%d ms)" % (name, r.get("ms", -1)))
            check(r.get("answered_ms", 1e9) < 2000,
                  "%s: the window answered meanwhile (%d ms)" % (name, r.get("answered_ms", -1)))
        remote = answer("remote image").get("ok")
        check(remote is not None, "remote image: a clean print (%s)" % str(answer("remote image"))[:80])
        script = answer("script").get("ok")
        check(script is not None and script["height_dots"] < 400,
              "script: a clean print, the script never ran (%s)" % (script and script["height_dots"]))
        for name, ok in (("remote image", remote), ("script", script)):
            if ok:
                path = pgm_of_png(base64.b64decode(ok["png"]), work, name.replace(" ", "-"))
                text = subprocess.run(["tesseract", path, "-", "--psm", "6"], capture_output=True, text=True).stdout
                expected = {"remote image": "REMOTE", "script": "SCRIPT"}[name]
                check(expected in text.upper(), "%s: its text is printed (%r)" % (name, text.strip()[:60]))
        check(app.remote == [], "nothing the documents named was fetched (%s)" % app.remote)
        endless = answer("endless layout")
        check("taller than 30000 dots" in endless.get("error", ""), "endless layout: the error text (%s)" % endless)
        reloading = answer("reloading")
        check("ok" in reloading or "error" in reloading, "reloading: an answer (%s)" % str(reloading)[:80])
        broken = answer("broken png")
        check("ok" in broken, "broken png: a clean print (%s)" % str(broken)[:80])
        large = answer("too large")
        check("the document is larger than 2 MiB" in large.get("error", ""), "2 MiB + 1: the error text (%s)" % large)
        log = open(log_path, errors="replace").read()
        check("which was refused" in log, "the refused loads are logged")
        check(program.poll() is None, "the program is still running")
    finally:
        if program.poll() is None:
            os.killpg(program.pid, signal.SIGKILL)
            program.wait()
        app.stop()
        subprocess.run([args.cups_standin, "stop", cups], capture_output=True)
        if failures:
            print("--- program log (end) ---\n" + open(log_path, errors="replace").read()[-4000:], flush=True)
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d checks failed" % len(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
