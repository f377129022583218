#!/usr/bin/env python3
"""A network ESC/POS receipt printer on a loopback port, for the printing tests, benchmarks and
the demo shop: it answers the real-time status requests (DLE EOT 1..4) from a state a test sets,
and keeps what it was sent to print.

    escpos-standin.py DIR

Binds 127.0.0.1 on a free port and writes it to DIR/port once listening. The state is read
from DIR/state (one word, "ok" when the file is missing) at every request:
    ok, near_end, out, cover_open, drawer_open, offline, error,
    silent (never answers), late (answers after 1.5 s), garbage (answers bytes that are no status),
    hangs_up (answers the first request, then resets the connection),
    chatty (from the moment it is connected sends the all-well status byte over and over, 64 KiB
        at a time, for 10 s, and answers nothing).
Each connection that sent more than status requests lands as DIR/jobs/job-N.bin (N from 1), bytes
unchanged, once it has closed.
"""
import os
import socket
import struct
import sys
import threading
import time
from pathlib import Path

DLE, EOT = 0x10, 0x04

# The answers to DLE EOT 1 (printer), 2 (offline cause), 3 (error cause), 4 (paper sensors).
ANSWERS = {
    "ok": (0x12, 0x12, 0x12, 0x12),
    "near_end": (0x12, 0x12, 0x12, 0x1E),
    "out": (0x1A, 0x32, 0x12, 0x7E),
    "cover_open": (0x1A, 0x16, 0x12, 0x12),
    "drawer_open": (0x16, 0x12, 0x12, 0x12),
    "offline": (0x1A, 0x12, 0x12, 0x12),
    "error": (0x1A, 0x52, 0x1A, 0x12),
}


def state(root):
    try:
        return (root / "state").read_text().strip() or "ok"
    except FileNotFoundError:
        return "ok"


def answer(conn, root, n):
    current = state(root)
    if current == "silent":
        return
    if current == "garbage":
        conn.sendall(bytes([0xFF, 0x00]))
        return
    if current == "late":
        time.sleep(1.5)
        current = "ok"
    if current == "hangs_up":
        conn.sendall(bytes([ANSWERS["ok"][n - 1]]))
        # A reset rather than an orderly close, as a device that drops the connection sends.
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()
        return
    conn.sendall(bytes([ANSWERS.get(current, ANSWERS["ok"])[n - 1]]))


saved = 0
saved_lock = threading.Lock()


def chatter(conn):
    # Long enough that a reader without a bound shows it, short enough that such a reader ends.
    noise = bytes([ANSWERS["ok"][0]]) * (1 << 16)
    until = time.monotonic() + 10
    try:
        while time.monotonic() < until:
            conn.sendall(noise)
    except OSError:
        pass


def serve(conn, root):
    global saved
    if state(root) == "chatty":
        with conn:
            chatter(conn)
        return
    data = bytearray()
    only_requests = True
    pending = bytearray()
    with conn:
        while True:
            try:
                chunk = conn.recv(1 << 16)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
            pending += chunk
            # Requests are looked for in everything the device reads, as a printer does.
            i = 0
            while i + 2 < len(pending):
                if pending[i] == DLE and pending[i + 1] == EOT and 1 <= pending[i + 2] <= 4:
                    try:
                        answer(conn, root, pending[i + 2])
                    except OSError:
                        pass
                    i += 3
                else:
                    only_requests = False
                    i += 1
            del pending[:i]
    if pending:
        only_requests = False
    if data and not only_requests:
        with saved_lock:
            saved += 1
            number = saved
        folder = root / "jobs"
        part = folder / f".job-{number}.part"
        part.write_bytes(bytes(data))
        os.rename(part, folder / f"job-{number}.bin")


def main():
    root = Path(sys.argv[1])
    (root / "jobs").mkdir(parents=True, exist_ok=True)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    tmp = root / "port.part"
    tmp.write_text(f"{listener.getsockname()[1]}\n")
    os.rename(tmp, root / "port")
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, root), daemon=True).start()


if __name__ == "__main__":
    main()
