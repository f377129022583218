#!/usr/bin/env python3
"""Page access on a real display: which pages may call list_printers.

    access_e2e.py --program PATH --standin demo/standin.py --cups-standin scripts/cups-standin.sh \
        --tls DIR --pages DIR

Run under scripts/with-display. The program opens the app host's login page; every test page
reports its answers to the HTTPS stand-in and then sends the window on to the next page of the
plan, so each call comes from a document that the main window really shows. A private CUPS
server gives the admitted calls known queue names. Exits non-zero listing every failed check.
"""
import functools
import http.server
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import Reports, check, failures, private_home, program_arguments, wait_for  # noqa: E402
from cases import ADMITTED, plan as access_plan, refusal  # noqa: E402


def start_plain_http(root):
    """The same pages over plain http, on a free port."""

    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=root))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    args = program_arguments("cups-standin", "tls", "pages")

    home, env = private_home("quorvane-access-")
    root = os.path.join(home, "site")
    shutil.copytree(args.pages, root)
    # A Unix socket path is short: the CUPS folder lives directly under /tmp.
    cups_dir = tempfile.mkdtemp(prefix="qa-cups-", dir="/tmp")

    plain = start_plain_http(root)
    http_port = plain.server_address[1]
    plan = access_plan(http_port)
    with open(os.path.join(root, "plan.js"), "w") as f:
        f.write("window.accessPlan = " + json.dumps([{"case": c, "url": u} for c, u in plan]) + ";\n")

    started = subprocess.run([args.cups_standin, "start", cups_dir], capture_output=True, text=True)
    m = re.search(r"export CUPS_SERVER=(\S+)", started.stdout)
    if started.returncode != 0 or not m:
        check(False, f"the private CUPS server starts ({started.stderr.strip()})")
        return
    env["CUPS_SERVER"] = m.group(1)
    log_path = os.path.join(home, "standin.log")
    standin = program = None
    try:
        queues = subprocess.run(["lpstat", "-e"], env=env, capture_output=True, text=True).stdout.split()
        check("quorvane-receipt" in queues, f"the private CUPS server has its queues ({queues})")
        with open(log_path, "w") as log:
            standin = subprocess.Popen([sys.executable, args.standin, "--cert", args.tls, "--port", "8443",
                                        "--root", root, "--verbose"], stderr=log)
        if not wait_for(lambda: socket.socket().connect_ex(("127.0.0.1", 8443)) == 0, 10):
            check(False, "the stand-in listens on 8443")
            return
        program = subprocess.Popen([args.program], env=env)
        reports = Reports(log_path).get
        got = wait_for(lambda: "done" in reports() and reports(), 45) or reports()
        check("done" in got, f"the pages went through the whole plan (reported: {sorted(got)})")
        assertions(got, plan, sorted(queues))
    finally:
        if program and program.poll() is None:
            program.kill()
            program.wait()
        if standin:
            standin.terminate()
            standin.wait()
        plain.shutdown()
        subprocess.run([args.cups_standin, "stop", cups_dir], capture_output=True)
        shutil.rmtree(home, ignore_errors=True)


def assertions(got, plan, queues):
    admitted = {"ok": queues}
    expected = {case: admitted if case in ADMITTED else refusal("list_printers") for case, _ in plan}
    urls = dict(plan)
    for case, want in expected.items():
        report = got.get(case) or {}
        answer = report.get("answer")
        if answer and "ok" in answer and isinstance(answer["ok"], list):
            answer = {"ok": sorted(answer["ok"])}
        check(report.get("href") == urls[case] and answer == want,
              f"list_printers from {urls[case]} answers {want} (got {report})")

    check(got.get("unknown-name") == refusal("foo"), f"an unknown plain name is refused (got {got.get('unknown-name')})")
    check(got.get("app-name") == {"ok": "quorvane"}, f"plugin:app|name answers quorvane (got {got.get('app-name')})")

    # The cross-origin frame inside the admitted page: refused on its own, and kept out of the parent.
    check(got.get("frame-finished") is True, "the cross-origin frame ran to its end")
    frame = got.get("frame-own") or {}
    check(frame.get("href") == "https://evil.test:8443/frame.html" and frame.get("answer") == refusal("list_printers"),
          f"the cross-origin frame's own list_printers is refused (got {frame})")
    for case in ("frame-parent-api", "frame-top-api", "frame-parent-event"):
        answer = got.get(case)
        check(isinstance(answer, dict) and "error" in answer and "ok" not in answer,
              f"{case}: the frame cannot use the admitted parent's page API (got {answer})")


if __name__ == "__main__":
    main()
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        sys.exit(1)
