#!/usr/bin/env python3
"""Serial figures of the real program on a real display, a pty standing in for the device.

    scripts/with-display python3 benchmarks/serial/serial_bench.py --program BUILD/app/quorvane \
        --tls BUILD/fixtures/tls --policy-file BUILD/stand-in/policies.json --plain PTY_ROUND_TRIP [--rounds N]

1. Round trip of a 16-byte frame page -> device -> page (the device echoes at once): median and
   99th percentile over N rounds, measured in the page; then the same round trip by a plain C
   program (pty_round_trip.c) on the same pty and the same echo.
2. Sustained throughput device -> page with the device sending at 115,200 and 921,600 baud's
   byte rate (a tenth of the baud: 8N1), for 5 s each, and unpaced: bytes the page read per second.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "e2e", "serial"))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "e2e"))
from serial_e2e import HELPERS, Pty, Site  # noqa: E402
from support import private_home  # noqa: E402

DEVICE = "usb-Quorvane_Bench_Device-if00"


class Echo:
    """Sends back at once every byte the device receives, while on."""

    def __init__(self, pty):
        self.pty, self.on = pty, True
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        import select
        while self.on:
            ready, _, _ = select.select([self.pty.master], [], [], 0.1)
            if ready:
                try:
                    data = os.read(self.pty.master, 4096)
                except BlockingIOError:
                    continue
                self.pty.write(data)


def paced(pty, rate, seconds):
    """Writes at `rate` bytes per second (None: as fast as the pty takes it) for `seconds`."""
    chunk = bytes(range(256)) * 64
    end = time.monotonic() + seconds
    sent, start = 0, time.monotonic()
    while time.monotonic() < end:
        if rate is None:
            sent += pty.write(chunk, timeout=0.05)
            continue
        due = int((time.monotonic() - start) * rate) - sent
        if due > 0:
            sent += pty.write(chunk[:due] if due < len(chunk) else chunk, timeout=0.05)
        time.sleep(0.002)
    return sent


def main():
    ap = argparse.ArgumentParser()
    for name in ("program", "tls", "policy-file", "plain"):
        ap.add_argument("--" + name, required=True)
    ap.add_argument("--rounds", type=int, default=1000)
    args = ap.parse_args()
    folder = tempfile.mkdtemp(prefix="quorvane-serial-bench-")
    os.makedirs(os.path.join(folder, "by-id"))
    pty = Pty(os.path.join(folder, "by-id", DEVICE))
    os.makedirs(os.path.dirname(args.policy_file), exist_ok=True)
    with open(args.policy_file, "w") as f:
        json.dump({"SerialPorts": ["*"]}, f)
    home, env = private_home("quorvane-serial-bench-home-", QUORVANE_STANDIN_SERIAL_FOLDER=folder)
    site = Site(args.tls)
    with open(os.path.join(home, "program.log"), "w") as err:
        program = subprocess.Popen([args.program], env=env, stderr=err)
    try:
        site.run("return 1;", 40)
        echo = Echo(pty)
        got = site.run(HELPERS + """
          S.dev = await S.port('%s');
          await S.dev.open({ baudRate: 115200, bufferSize: 65536 });
          const reader = S.dev.readable.getReader(), writer = S.dev.writable.getWriter();
          const took = [];
          const began = performance.now();
          for (let i = 0; i < %d; ++i) {
            const frame = Uint8Array.from({ length: 16 }, (_, k) => (i + k) & 255);
            const t = performance.now();
            await writer.write(frame);
            let have = 0;
            while (have < 16) have += (await reader.read()).value.length;
            took.push((performance.now() - t) * 1000);
          }
          reader.releaseLock(); writer.releaseLock();
          await S.dev.close();
          const mean = (performance.now() - began) * 1000 / took.length;
          took.sort((a, b) => a - b);
          return [took[took.length >> 1], took[Math.floor(took.length * 0.99)], mean];""" % (DEVICE, args.rounds), 300)
        median, p99, mean = got["ok"]
        plain = subprocess.run([args.plain, pty.link, str(args.rounds)], capture_output=True, text=True).stdout.split()
        echo.on = False
        time.sleep(0.3)
        print("round trip of a 16-byte frame over %d rounds (microseconds):" % args.rounds)
        # The engine's clock has a resolution of 1 ms, so the page's median and p99 are in whole
        # milliseconds; the mean over all rounds is exact.
        print("  page -> program -> pty -> echo -> program -> page: median %.0f, p99 %.0f, mean %.0f" % (median, p99, mean))
        print("  plain C program on the same pty and echo:          median %s, p99 %s, mean %s" % tuple(plain))

        site.run("""
          await S.dev.open({ baudRate: 921600, bufferSize: 65536 });
          S.reader = S.dev.readable.getReader();
          S.count = 0; S.first = 0; S.last = 0;
          (async () => { for (;;) { const r = await S.reader.read(); if (r.done) return;
                         if (!S.first) S.first = performance.now(); S.count += r.value.length; S.last = performance.now(); } })();
          return true;""")
        for label, rate in (("115,200 baud (11,520 B/s)", 11520), ("921,600 baud (92,160 B/s)", 92160), ("unpaced", None)):
            site.run("S.count = 0; S.first = 0; return true;")
            sent = paced(pty, rate, 5)
            time.sleep(1.0)
            got = site.run("return [S.count, S.last - S.first];")["ok"]
            print("throughput at %s: device sent %d bytes in 5 s, the page read %d in %.2f s = %.0f B/s"
                  % (label, sent, got[0], got[1] / 1000, got[0] / max(got[1] / 1000, 1e-9)))
    finally:
        program.kill()
        program.wait()
        site.stop()
        os.unlink(args.policy_file)


if __name__ == "__main__":
    main()
