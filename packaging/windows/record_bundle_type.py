#!/usr/bin/env python3
"""Records a package kind in a copy of the program: rewrites the slot that follows the kind record's
marker, so the program reports the kind of package it was installed from.

    record_bundle_type.py PROGRAM KIND
"""
import sys

MARKER = b"quorvane package kind record:\0"
SLOT_SIZE = 16


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    path, kind = sys.argv[1], sys.argv[2].encode("ascii")
    if not kind or len(kind) >= SLOT_SIZE:
        sys.exit("record_bundle_type.py: the kind must be 1 to %d characters" % (SLOT_SIZE - 1))
    with open(path, "rb") as f:
        data = bytearray(f.read())
    at = data.find(MARKER)
    if at < 0 or data.find(MARKER, at + 1) >= 0:
        sys.exit("record_bundle_type.py: %s holds the kind record %s" % (path, "nowhere" if at < 0 else "twice"))
    slot = at + len(MARKER)
    data[slot:slot + SLOT_SIZE] = kind.ljust(SLOT_SIZE, b"\0")
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
