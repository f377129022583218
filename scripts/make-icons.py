#!/usr/bin/env python3
"""Draws the product mark (an orange rounded square with a white "Q") at every size the
package needs and writes app/icons/. Run it after changing the mark; the files are committed."""
import math
import struct
import zlib
from pathlib import Path

ORANGE = (0xEA, 0x58, 0x0C)
WHITE = (0xFF, 0xFF, 0xFF)
ICONS = Path(__file__).resolve().parent.parent / "app" / "icons"


def coverage(size, inside, samples=4):
    """Fraction of each pixel inside the shape, by supersampling in unit coordinates."""
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            hits = 0
            for sy in range(samples):
                for sx in range(samples):
                    u = (x + (sx + 0.5) / samples) / size
                    v = (y + (sy + 0.5) / samples) / size
                    hits += inside(u, v)
            row.append(hits / (samples * samples))
        rows.append(row)
    return rows


def in_rounded_square(u, v, radius=22 / 84):
    cu = min(max(u, radius), 1 - radius)
    cv = min(max(v, radius), 1 - radius)
    return (u - cu) ** 2 + (v - cv) ** 2 <= radius ** 2


def in_q(u, v):
    cx, cy, outer, inner = 0.5, 0.47, 0.29, 0.18
    d = math.hypot(u - cx, v - cy)
    if inner <= d <= outer:
        return True
    # The tail: a thick stroke from inside the ring out to the lower right.
    ax, ay, bx, by, half = 0.56, 0.56, 0.78, 0.80, 0.06
    px, py = u - ax, v - ay
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - t * dx, py - t * dy) <= half


def rgba(size):
    square = coverage(size, in_rounded_square)
    letter = coverage(size, in_q)
    out = bytearray()
    for y in range(size):
        for x in range(size):
            a, q = square[y][x], letter[y][x]
            if a == 0:
                out += bytes(4)
                continue
            colour = [round(o * (1 - q) + w * q) for o, w in zip(ORANGE, WHITE)]
            out += bytes(colour + [round(255 * a)])
    return bytes(out)


def png(size, pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + pixels[y * size * 4:(y + 1) * size * 4] for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    """An icon file whose images are all stored as PNG, 32 bits per pixel."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(blobs))
        blobs += data
    return head + entries + blobs


def main():
    ICONS.mkdir(parents=True, exist_ok=True)
    pixels = {s: rgba(s) for s in (16, 32, 48, 64, 128, 256)}
    (ICONS / "32x32.png").write_bytes(png(32, pixels[32]))
    (ICONS / "128x128.png").write_bytes(png(128, pixels[128]))
    (ICONS / "128x128@2x.png").write_bytes(png(256, pixels[256]))
    (ICONS / "icon.ico").write_bytes(ico([(s, png(s, pixels[s])) for s in (16, 32, 48, 64, 128, 256)]))
    # The window and tray icon: the ICO's first image as raw 8-bit RGBA, so nothing decodes PNG at run time.
    (ICONS / "16x16.rgba").write_bytes(pixels[16])


if __name__ == "__main__":
    main()
