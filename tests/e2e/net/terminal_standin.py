#!/usr/bin/env python3
"""A stand-in payment terminal on loopback ports, for the network device tests.

    terminal_standin.py --port 20007 [--host 127.0.0.1]

Port P speaks a framed request/response protocol: a request is STX, payload, ETX, LRC (the XOR of
payload and ETX); the terminal answers ACK, then a frame of the same form. Port P+1 echoes every
byte it gets. Port P+2 sends a flood of bytes to whoever connects. Commands on standard input (one
a line, each answered "ok") script the terminal:

    approve | decline | slow | reset | silent   how the next requests on port P are answered
    flood N                                     how many bytes port P+2 sends each connection

"approve" answers "APPROVED|<payload>", "decline" "DECLINED|<payload>", "slow" approves after 1.5 s,
"reset" sends half an answer frame and resets the connection, "silent" never answers. Prints
"ready" once every port listens.
"""
import argparse
import os
import socket
import struct
import sys
import threading
import time

STX, ETX, ACK = 0x02, 0x03, 0x06

state = {"mode": "approve", "flood": 10 * 1024 * 1024}


def lrc(data):
    x = 0
    for b in data:
        x ^= b
    return x


def frame(payload):
    body = payload + bytes([ETX])
    return bytes([STX]) + body + bytes([lrc(body)])


def reset(conn):
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


def terminal(conn):
    held = b""
    try:
        while True:
            data = conn.recv(4096)
            if not data:
                return
            held += data
            while True:
                start = held.find(bytes([STX]))
                end = held.find(bytes([ETX]), start + 1) if start >= 0 else -1
                if start < 0 or end < 0 or len(held) < end + 2:
                    break
                payload, check = held[start + 1:end], held[end + 1]
                held = held[end + 2:]
                if lrc(payload + bytes([ETX])) != check:
                    conn.sendall(bytes([0x15]))  # NAK
                    continue
                mode = state["mode"]
                if mode == "silent":
                    continue
                conn.sendall(bytes([ACK]))
                if mode == "reset":
                    conn.sendall(frame(b"APPROVED|" + payload)[:5])
                    time.sleep(0.1)
                    reset(conn)
                    return
                if mode == "slow":
                    time.sleep(1.5)
                word = b"DECLINED|" if mode == "decline" else b"APPROVED|"
                conn.sendall(frame(word + payload))
    except OSError:
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def echo(conn):
    try:
        while True:
            data = conn.recv(65536)
            if not data:
                return
            conn.sendall(data)
    except OSError:
        pass
    finally:
        conn.close()


def flood(conn):
    total, chunk = state["flood"], os.urandom(65536)
    sent = 0
    try:
        # The page hashes what it reads; the pattern is fixed per run so both sides can tell.
        while sent < total:
            piece = chunk[: min(len(chunk), total - sent)]
            conn.sendall(piece)
            sent += len(piece)
        state["flood_sent"] = sent
        time.sleep(60)
    except OSError:
        pass
    finally:
        conn.close()


def serve(host, port, handler):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, port))
    listener.listen(32)

    def loop():
        while True:
            conn, _ = listener.accept()
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=handler, args=(conn,), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--host", default="127.0.0.1")
    args = ap.parse_args()
    serve(args.host, args.port, terminal)
    serve(args.host, args.port + 1, echo)
    serve(args.host, args.port + 2, flood)
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "flood":
            state["flood"] = int(words[1])
        else:
            state["mode"] = words[0]
        print("ok", flush=True)


if __name__ == "__main__":
    main()
