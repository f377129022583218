#!/usr/bin/env python3
"""A COM port under Wine, mapped to a pseudo-terminal: the Windows build's serial device against it.

    com_port_test.py --probe serial_probe.exe --wine-run scripts/wine-run

Links COM5 in the prefix's dosdevices to the port side of a pty pair, runs the probe under Wine and
plays the device on the other side: it reads back the settings the probe set (termios of the pair),
receives all 256 byte values and sends them back reversed. The probe's 7E1 open must be refused
with the settings named, since Wine reports success for what the pty did not take.
"""
import argparse
import os
import subprocess
import sys
import termios
import time
import tty

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def read(fd, count, timeout=10):
    out, end = b"", time.monotonic() + timeout
    while len(out) < count and time.monotonic() < end:
        try:
            out += os.read(fd, count - len(out))
        except BlockingIOError:
            time.sleep(0.01)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--wine-run", required=True)
    args = ap.parse_args()
    prefix = os.environ.get("WINEPREFIX") or os.path.join(os.path.dirname(os.path.dirname(args.wine_run)), "build", "wineprefix")
    dosdevices = os.path.join(prefix, "dosdevices")
    os.makedirs(dosdevices, exist_ok=True)
    master, port = os.openpty()
    tty.setraw(port)
    os.set_blocking(master, False)
    link = os.path.join(dosdevices, "com5")
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(port), link)
    try:
        probe = subprocess.Popen([args.wine_run, args.probe, "COM5"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 text=True, env=dict(os.environ, WINEPREFIX=prefix))
        # Wine lists the ports its device manager found when it started; one mapped later is opened
        # by name but not listed, so the listing is shown, not judged (unit tables hold its rules).
        listed = probe.stdout.readline().strip()
        check(listed.startswith("listed"), "the probe lists the ports (%r)" % listed)
        opened = probe.stdout.readline().strip()
        check(opened == "opened", "the probe opens COM5 at 19200 8N2 with hardware flow (got %r)" % opened)
        if opened == "opened":
            iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(master)
            check(ospeed == termios.B19200 and cflag & termios.CSIZE == termios.CS8 and cflag & termios.CSTOPB
                  and not cflag & termios.PARENB and cflag & termios.CRTSCTS,
                  "the pty side reads back 19200 baud, 8 data bits, 2 stop bits, no parity, hardware flow "
                  "(speed %d, cflag %#o)" % (ospeed, cflag))
            probe.stdin.write("next\n")
            probe.stdin.flush()
            line = probe.stdout.readline().strip()
            check(line == "ready", "the probe opens it again without flow control (got %r)" % line)
            os.write(master, b"G")
            got = read(master, 256)
            check(got == bytes(range(256)), "the device receives all 256 byte values (got %d bytes)" % len(got))
            os.write(master, bytes(range(256))[::-1])
            line = probe.stdout.readline().strip()
            check(line == "read all 256", "the probe reads them back reversed (got %r)" % line)
            line = probe.stdout.readline().strip()
            check(line.startswith('refused: The serial port "COM5" did not take the setting') and "parity even" in line,
                  "7E1 is refused by its read-back, naming the parity Wine did not set (got %r)" % line)
        probe.stdin.close()
        probe.wait(30)
        check(probe.returncode == 0, "the probe ends with 0 (got %s)" % probe.returncode)
    finally:
        os.unlink(link)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
