#!/usr/bin/env python3
"""A stand-in retail scale on a pseudo-terminal, speaking the Toledo 8217 and the NCI protocols.

    scale_standin.py --link PATH

Opens a pty pair, links PATH to its port side (what the program opens) and answers weight requests
on it. Lines on standard input choose the next answers: "<protocol> <case>", protocol "8217" or
"nci", case one of stable, motion, zero, over, garbage, silent. It answers only the request of the
protocol it speaks now. Prints "ready" once the link is in place.
"""
import argparse
import os
import select
import sys
import threading
import tty

STX, ETX, CR, LF = b"\x02", b"\x03", b"\r", b"\n"

# What the scale sends for each case. 8217: a weight with its point, or '?' and a status byte
# (bit 6 set; bit 0 motion, 1 over capacity, 2 under zero, 4 centre of zero).
ANSWERS = {
    "8217": {
        "stable": STX + b"01.250" + CR,
        "motion": STX + b"?" + bytes([0x40 | 0x01]) + CR,
        "zero": STX + b"?" + bytes([0x40 | 0x10]) + CR,
        "over": STX + b"?" + bytes([0x40 | 0x02]) + CR,
        "garbage": b"\x7fnot a frame" + CR,
    },
    # NCI: <LF>weight<CR><LF>status<CR><ETX>; status bytes 0x30-based, bit 0 of the first motion,
    # bit 1 at zero; bit 1 of the second over capacity.
    "nci": {
        "stable": LF + b"  1.25lb" + CR + LF + b"00" + CR + ETX,
        "motion": LF + b"  1.30lb" + CR + LF + b"10" + CR + ETX,
        "zero": LF + b"  0.00lb" + CR + LF + b"20" + CR + ETX,
        "over": LF + b"^^^^^^" + CR + LF + b"02" + CR + ETX,
        "garbage": LF + b"1.2xx" + CR + ETX,
    },
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--link", required=True)
    args = ap.parse_args()
    master, slave = os.openpty()
    tty.setraw(slave)
    os.makedirs(os.path.dirname(args.link), exist_ok=True)
    os.symlink(os.ttyname(slave), args.link)
    state = {"protocol": "8217", "case": "stable"}

    def commands():
        for line in sys.stdin:
            parts = line.split()
            if len(parts) == 2:
                state["protocol"], state["case"] = parts
                print("set", flush=True)
        os._exit(0)

    threading.Thread(target=commands, daemon=True).start()
    print("ready", flush=True)
    pending = b""
    while True:
        select.select([master], [], [])
        pending += os.read(master, 256)
        request = b"W\r" if state["protocol"] == "nci" else b"W"
        while request in pending:
            pending = pending.split(request, 1)[1]
            answer = ANSWERS[state["protocol"]].get(state["case"])
            if answer:
                os.write(master, answer)


if __name__ == "__main__":
    main()
