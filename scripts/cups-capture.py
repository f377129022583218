#!/usr/bin/env python3
"""Capture printer for a private CUPS server: one TCP listener per queue on 127.0.0.1, each
connection (one job from CUPS's socket backend) saved as its own file.

    cups-capture.py DIR QUEUE...

Writes "QUEUE PORT" lines to DIR/ports once every listener is bound, then serves until killed.
Jobs land as DIR/jobs/QUEUE/job-N.bin; a file appears under its final name only when the job's
connection has closed, so a reader never sees half a job.
"""
import os
import socket
import sys
import threading
from pathlib import Path


def serve(listener, folder):
    count = 0
    lock = threading.Lock()

    def receive(conn, number):
        part = folder / f".job-{number}.part"
        with conn, open(part, "wb") as out:
            while True:
                chunk = conn.recv(1 << 16)
                if not chunk:
                    break
                out.write(chunk)
        os.rename(part, folder / f"job-{number}.bin")

    while True:
        conn, _ = listener.accept()
        with lock:
            count += 1
            number = count
        threading.Thread(target=receive, args=(conn, number), daemon=True).start()


def main():
    root = Path(sys.argv[1])
    queues = sys.argv[2:]
    lines = []
    threads = []
    for queue in queues:
        folder = root / "jobs" / queue
        folder.mkdir(parents=True, exist_ok=True)
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        lines.append(f"{queue} {listener.getsockname()[1]}\n")
        t = threading.Thread(target=serve, args=(listener, folder), daemon=True)
        t.start()
        threads.append(t)
    tmp = root / "ports.part"
    tmp.write_text("".join(lines), encoding="utf-8")
    os.rename(tmp, root / "ports")
    for t in threads:
        t.join()


if __name__ == "__main__":
    main()
