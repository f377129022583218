#!/usr/bin/env python3
"""Network device figures of the real program on a real display, the stand-in terminal's echo
port standing in for the device.

    scripts/with-display python3 benchmarks/net/net_bench.py --program BUILD/app/quorvane \
        --tls BUILD/fixtures/tls --policy-file BUILD/stand-in/policies.json --plain TCP_ROUND_TRIP [--rounds N]

1. Round trip of 64 bytes page -> device -> page (the device echoes at once) over N rounds,
   measured in the page: the engine's clock for pages ticks in whole milliseconds, so the rounds
   are timed in groups of 20 and each group's mean counts as one round (median and 99th percentile
   of those), with the mean of all; then the same round trip by a plain C program
   (tcp_round_trip.c) against the same echo, timed per round.
2. 1 and 16 sockets busy at once, each doing N/4 round trips back to back: round trips per second
   over all, and the median and 99th percentile of one.
"""
import argparse
import json
import os
import subprocess
import sys
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "e2e", "net"))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "e2e"))
from net_e2e import Site  # noqa: E402
from support import private_home  # noqa: E402

PORT = 20107  # the terminal's; +1 echoes

ROUNDS = r"""
const { TCPSocket } = window.quorvane.net;
async function rounds(count) {
  const socket = new TCPSocket('127.0.0.1', %d);
  const { readable, writable } = await socket.opened;
  const reader = readable.getReader(), writer = writable.getWriter();
  const frame = Uint8Array.from({ length: 64 }, (_, i) => i);
  const took = [];
  const group = 20;
  for (let r = 0; r < count; r += group) {
    const start = performance.now();
    for (let i = 0; i < group; ++i) {
      await writer.write(frame);
      let got = 0;
      while (got < 64) got += (await reader.read()).value.length;
    }
    const each = (performance.now() - start) / group;
    for (let i = 0; i < group; ++i) took.push(each);
  }
  writer.releaseLock(); reader.releaseLock();
  await socket.close();
  return took;
}
const pick = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))];
const summary = (all, ms) => {
  const sorted = all.slice().sort((a, b) => a - b);
  return { median_us: Math.round(pick(sorted, 0.5) * 1000), p99_us: Math.round(pick(sorted, 0.99) * 1000),
           mean_us: Math.round(all.reduce((a, b) => a + b, 0) / all.length * 1000),
           per_second: ms ? Math.round(all.length / (ms / 1000)) : undefined };
};
""" % (PORT + 1)


def main():
    ap = argparse.ArgumentParser()
    for name in ("program", "tls", "policy-file", "plain"):
        ap.add_argument("--" + name, required=True)
    ap.add_argument("--rounds", type=int, default=1000)
    args = ap.parse_args()
    terminal = subprocess.Popen([sys.executable, os.path.join(here, "..", "..", "tests", "e2e", "net", "terminal_standin.py"),
                                 "--port", str(PORT)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    terminal.stdout.readline()
    os.makedirs(os.path.dirname(args.policy_file), exist_ok=True)
    with open(args.policy_file, "w") as f:
        json.dump({"NetworkDevices": ["127.0.0.1/32:%d-%d" % (PORT, PORT + 2)]}, f)
    home, env = private_home("quorvane-net-bench-")
    site = Site(args.tls)
    with open(os.path.join(home, "program.log"), "w") as err:
        program = subprocess.Popen([args.program], env=env, stderr=err)
    try:
        site.run("return 1;", 40)
        site.run(ROUNDS + "await rounds(50); return true;", 60)  # warm up
        got = site.run(ROUNDS + "return summary(await rounds(%d));" % args.rounds, 300)
        print("round trip of 64 bytes, page -> device -> page, %d rounds: %s" % (args.rounds, got.get("ok", got)), flush=True)
        plain = subprocess.run([args.plain, str(PORT + 1), str(args.rounds)], capture_output=True, text=True).stdout.strip()
        print("the same by a plain C client: %s" % plain, flush=True)
        each = max(20, args.rounds // 4 // 20 * 20)
        for sockets in (1, 16):
            got = site.run(ROUNDS + """
              const started = performance.now();
              const all = (await Promise.all(Array.from({ length: %d }, () => rounds(%d)))).flat();
              return summary(all, performance.now() - started);""" % (sockets, each), 300)
            print("%2d socket(s) busy at once, %d round trips each: %s" % (sockets, each, got.get("ok", got)), flush=True)
    finally:
        program.kill()
        program.wait()
        terminal.kill()
        site.stop()
        os.unlink(args.policy_file)


if __name__ == "__main__":
    main()
