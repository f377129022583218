#!/usr/bin/env python3
"""The Windows build's network service under Wine against the stand-in payment terminal.

    terminal_test.py --probe net_probe.exe --wine-run scripts/wine-run --terminal terminal_standin.py

Starts the terminal on free loopback ports, runs the probe under Wine with a device list naming
them, and has it exchange framed requests in each of the terminal's moods, echo every byte value
and try a public address.
"""
import argparse
import socket
import subprocess
import sys

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def free_base():
    """A port P with P, P+1 and P+2 free on loopback."""
    for _ in range(50):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            base = s.getsockname()[1]
        if base > 65000:
            continue
        try:
            probes = [socket.socket() for _ in range(3)]
            for i, p in enumerate(probes):
                p.bind(("127.0.0.1", base + i))
            for p in probes:
                p.close()
            return base
        except OSError:
            for p in probes:
                p.close()
    raise RuntimeError("no three free ports in a row")


def main():
    ap = argparse.ArgumentParser()
    for name in ("probe", "wine-run", "terminal"):
        ap.add_argument("--" + name, required=True)
    args = ap.parse_args()
    port = free_base()
    terminal = subprocess.Popen([sys.executable, args.terminal, "--port", str(port)], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
    check(terminal.stdout.readline().strip() == "ready", "the stand-in terminal listens")
    # Wine's own processes, started with the first program of a session, keep what they inherit open:
    # nothing here hands them the test's output.
    probe = subprocess.Popen([args.wine_run, args.probe, "127.0.0.1/32:%d-%d" % (port, port + 1), "localhost:%d" % port,
                              "8.8.8.0/24:%d" % port], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)

    def ask(line):
        probe.stdin.write(line + "\n")
        probe.stdin.flush()
        return probe.stdout.readline().strip()

    def mood(word):
        terminal.stdin.write(word + "\n")
        terminal.stdin.flush()
        terminal.stdout.readline()

    try:
        check(probe.stdout.readline().strip() == "ready", "the probe starts under Wine")
        # Wine's Winsock reports the terminal's reset as the end of the stream (recv answers 0, and
        # no error is pending), where Windows answers WSAECONNRESET: here the socket must end, as closed.
        for word, host, expected in (("approve", "127.0.0.1", "APPROVED|SALE|12.50"),
                                     ("decline", "localhost", "DECLINED|SALE|12.50"),
                                     ("slow", "127.0.0.1", "APPROVED|SALE|12.50"),
                                     ("silent", "127.0.0.1", "no answer"),
                                     ("reset", "127.0.0.1", "closed: closed by the peer")):
            mood(word)
            got = ask("exchange %s %d SALE|12.50" % (host, port))
            check(got == expected, "a %s terminal through Winsock answers %r (got %r)" % (word, expected, got))
        mood("approve")
        got = ask("echo 127.0.0.1 %d" % (port + 1))
        check(got == "echoed 256", "all 256 byte values cross both ways (got %r)" % got)
        got = ask("connect localhost %d" % port)
        check(got in ("connected 127.0.0.1", "connected ::1"), "localhost resolves through Winsock to loopback (got %r)" % got)
        got = ask("connect 8.8.8.8 %d" % port)
        check(got == "The address 8.8.8.8:%d is not a device this till may reach." % port, "a public address is refused (got %r)" % got)
        got = ask("connect 127.0.0.1 %d" % (port + 2))
        check(got == "The address 127.0.0.1:%d is not a device this till may reach." % (port + 2),
              "a port outside the listed range is refused (got %r)" % got)
        probe.stdin.close()
        probe.wait(30)
        check(probe.returncode == 0, "the probe ends with 0 (got %s)" % probe.returncode)
    finally:
        if probe.poll() is None:
            probe.kill()
        terminal.kill()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
