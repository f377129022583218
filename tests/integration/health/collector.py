#!/usr/bin/env python3
"""A stand-in OpenTelemetry collector for the tests: OTLP/HTTP JSON over HTTPS on loopback.

    collector.py WORK_DIR TLS_DIR [PORT]

Listens with the build's test certificate (TLS_DIR/server.pem, trusted by test builds) on PORT
(0: any) and, when WORK_DIR/untrusted.{pem,key} exist, with that certificate nobody trusts on another
port, and writes both to WORK_DIR/ports.json as {"port", "untrusted_port"}. Each POST to a path
ending in /v1/logs or /v1/metrics is checked with otlp_json_check and appended to
WORK_DIR/received.jsonl as {"port", "path", "content_type", "signal", "size", "problems", "body"}.
Each test sends under a path of its own, "/<name>/v1/…": while WORK_DIR/<name>.down exists, its
requests get their connection closed before any answer, as from a collector that cannot be reached;
while WORK_DIR/<name>.answer holds a status code, that status is answered.
"""
import json
import os
import socket
import sys
import threading
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))), "demo"))
from tls_server import TLSServer, tls_context  # noqa: E402
from otlp_json_check import check  # noqa: E402

work, tls = sys.argv[1], sys.argv[2]
wanted_port = int(sys.argv[3]) if len(sys.argv) > 3 else 0
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        name = self.path.strip("/").split("/")[0]
        if os.path.exists(os.path.join(work, name + ".down")):
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        path = self.path.split("?")[0]
        signal = "logs" if path.endswith("/v1/logs") else "metrics" if path.endswith("/v1/metrics") else None
        entry = {"port": self.server.server_address[1], "path": self.path,
                 "content_type": self.headers.get("Content-Type"), "signal": signal, "size": len(raw)}
        try:
            body = json.loads(raw)
            entry["body"] = body
            entry["problems"] = check(signal, body) if signal else ["not an OTLP path"]
        except ValueError as e:
            entry["body"] = None
            entry["problems"] = ["not JSON: %s" % e]
        with lock, open(os.path.join(work, "received.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")
        status = 200
        try:
            with open(os.path.join(work, name + ".answer")) as f:
                status = int(f.read().strip())
        except (OSError, ValueError):
            pass
        answer = b"{}" if status == 200 else b'{"message": "stand-in"}'
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)


def serve(cert, key, port):
    server = TLSServer(("127.0.0.1", port), Handler, tls_context(cert, key))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


ports = {"port": serve(os.path.join(tls, "server.pem"), os.path.join(tls, "server.key"), wanted_port)}
if os.path.exists(os.path.join(work, "untrusted.pem")):
    ports["untrusted_port"] = serve(os.path.join(work, "untrusted.pem"), os.path.join(work, "untrusted.key"), 0)
with open(os.path.join(work, "ports.json.new"), "w") as f:
    json.dump(ports, f)
os.replace(os.path.join(work, "ports.json.new"), os.path.join(work, "ports.json"))
threading.Event().wait()
