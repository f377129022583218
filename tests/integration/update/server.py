#!/usr/bin/env python3
"""The update server of the tests: HTTPS on loopback, answering from a routes file.

  server.py WORK_DIR TLS_DIR

Starts three listeners and writes their ports to WORK_DIR/ports.json:
  port            HTTPS with the build's test certificate (trusted by test builds)
  untrusted_port  HTTPS with a self-signed certificate nobody trusts (WORK_DIR/untrusted.{pem,key})
  proxy_port      a plain CONNECT proxy that appends each tunnel's target to WORK_DIR/proxy.log

WORK_DIR/routes.json maps a path to an answer:
  {"status": 200, "body": "text", "file": "name", "headers": {...}, "chunked": true, "rate": bytes_a_second}
"@PORT@" in a text body and in header values becomes the trusted port. Every request line is
appended to WORK_DIR/requests.log with its Accept, Accept-Encoding and User-Agent headers.
"""
import json
import time
import os
import select
import socket
import sys
import threading
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))), "demo"))
from tls_server import TLSServer, tls_context  # noqa: E402

work, tls = sys.argv[1], sys.argv[2]
lock = threading.Lock()


def log(name, line):
    with lock, open(os.path.join(work, name), "a", encoding="utf-8") as f:
        f.write(line + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        # Servers must accept the absolute form of a request target too (Wine's WinHTTP sends it
        # inside proxy tunnels).
        if self.path.startswith(("http://", "https://")):
            self.path = "/" + self.path.split("/", 3)[3] if self.path.count("/") >= 3 else "/"
        log("requests.log", json.dumps({
            "port": self.server.server_address[1], "path": self.path,
            "accept": self.headers.get("Accept"), "accept_encoding": self.headers.get("Accept-Encoding"),
            "user_agent": self.headers.get("User-Agent")}))
        with open(os.path.join(work, "routes.json"), encoding="utf-8") as f:
            routes = json.load(f)
        route = routes.get(self.path.split("?")[0], {"status": 404, "body": "not found"})
        port = str(self.server.trusted_port)
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value.replace("@PORT@", port))
        if "file" in route:
            path = os.path.join(work, route["file"])
            size = os.path.getsize(path)
            chunked = route.get("chunked", False)
            if chunked:
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Content-Length", str(size))
            self.end_headers()
            rate = route.get("rate")  # bytes a second, as a line of that speed would carry them
            started, sent = time.monotonic(), 0
            with open(path, "rb") as f:
                while True:
                    piece = f.read(1 << 20 if not rate else 1 << 16)
                    if not piece:
                        break
                    if rate:
                        sent += len(piece)
                        time.sleep(max(0.0, started + sent / rate - time.monotonic()))
                    if chunked:
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                    else:
                        self.wfile.write(piece)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
            return
        body = route.get("body", "").replace("@PORT@", port).encode()
        if route.get("status", 200) in (204, 304):
            self.end_headers()
            return
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def https_server(cert, key):
    return TLSServer(("127.0.0.1", 0), Handler, tls_context(cert, key))


def pipe(a, b):
    try:
        while True:
            ready, _, _ = select.select([a, b], [], [])
            for s in ready:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)
    except OSError:
        pass
    finally:
        a.close()
        b.close()


def proxy_client(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(4096)
        if not piece:
            conn.close()
            return
        data += piece
    method, target = data.split(b"\r\n")[0].split(b" ")[:2]
    if method != b"CONNECT":
        conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
        conn.close()
        return
    log("proxy.log", target.decode())
    host, port = target.decode().rsplit(":", 1)
    try:
        upstream = socket.create_connection((host, int(port)))
    except OSError:
        conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
        conn.close()
        return
    conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    pipe(conn, upstream)


def proxy_server():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)

    def serve():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=proxy_client, args=(conn,), daemon=True).start()
    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]


trusted = https_server(os.path.join(tls, "server.pem"), os.path.join(tls, "server.key"))
untrusted = https_server(os.path.join(work, "untrusted.pem"), os.path.join(work, "untrusted.key"))
trusted.trusted_port = untrusted.trusted_port = trusted.server_address[1]
for s in (trusted, untrusted):
    threading.Thread(target=s.serve_forever, daemon=True).start()
ports = {"port": trusted.server_address[1], "untrusted_port": untrusted.server_address[1], "proxy_port": proxy_server()}
with open(os.path.join(work, "ports.json.tmp"), "w") as f:
    json.dump(ports, f)
os.replace(os.path.join(work, "ports.json.tmp"), os.path.join(work, "ports.json"))
threading.Event().wait()
