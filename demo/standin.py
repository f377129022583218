#!/usr/bin/env python3
"""A local stand-in of the hosted application: serves demo/site over HTTPS with the test
certificate made by scripts/make-fixtures.sh.

    standin.py --cert DIR/tls [--port 8443] [--root demo/site] [--bind 127.0.0.1]
"""
import argparse
import http.server
import subprocess
import sys
import urllib.parse
from functools import partial
from pathlib import Path

from tls_server import TLSServer, tls_context


class Handler(http.server.SimpleHTTPRequestHandler):
    # Extension-less paths are pages of the application ("/login" is login.html).
    def translate_path(self, path):
        local = Path(super().translate_path(path))
        if not local.exists() and local.with_suffix(".html").exists():
            return str(local.with_suffix(".html"))
        return str(local)

    # The shop's server draws the QR code of an invoice, as a web POS's back end would:
    # /qr?text=... answers a PNG made by qrencode.
    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        if url.path != "/qr":
            return super().do_GET()
        text = urllib.parse.parse_qs(url.query).get("text", [""])[0][:500]
        try:
            png = subprocess.run(["qrencode", "-s", "6", "-m", "2", "-o", "-", text], capture_output=True,
                                 check=True, timeout=10).stdout
        except (OSError, subprocess.SubprocessError):
            return self.send_error(503, "qrencode is not available")
        self.send_response(200)
        self.send_header("Content-Type", "image/png")
        self.send_header("Content-Length", str(len(png)))
        self.end_headers()
        self.wfile.write(png)

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, fmt, *args):
        if self.server.verbose:
            super().log_message(fmt, *args)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True, help="folder with server.pem and server.key")
    ap.add_argument("--port", type=int, default=8443)
    ap.add_argument("--bind", default="127.0.0.1")
    ap.add_argument("--root", default=str(Path(__file__).resolve().parent / "site"))
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()

    context = tls_context(Path(args.cert) / "server.pem", Path(args.cert) / "server.key")
    server = TLSServer((args.bind, args.port), partial(Handler, directory=args.root), context)
    server.verbose = args.verbose
    print(f"stand-in serving {args.root} on https://{args.bind}:{args.port}", file=sys.stderr, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
