#!/usr/bin/env python3
"""Draws the window icon: a speaker with sound waves on a rounded square.

Writes a 1024x1024 8-bit RGBA PNG using only the standard library, so the
picture can be redrawn anywhere the build runs:  python3 make_icon.py icon.png
"""

import math
import struct
import sys
import zlib

SIZE = 1024
SAMPLES = 3  # per axis, for smooth edges

BACKGROUND_TOP = (44, 92, 160)
BACKGROUND_BOTTOM = (22, 40, 78)
MARK = (245, 247, 250)
CORNER_RADIUS = 200.0
MARGIN = 40.0


def inside_rounded_square(x, y):
    lo, hi = MARGIN, SIZE - MARGIN
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + CORNER_RADIUS), hi - CORNER_RADIUS)
    cy = min(max(y, lo + CORNER_RADIUS), hi - CORNER_RADIUS)
    return (x - cx) ** 2 + (y - cy) ** 2 <= CORNER_RADIUS ** 2


def inside_speaker(x, y):
    # The magnet: a small rectangle; the cone: a trapezoid opening to the right.
    if 250 <= x <= 380 and 420 <= y <= 604:
        return True
    if 380 <= x <= 560:
        half = 92 + (x - 380) * (250 - 92) / (560 - 380)
        return abs(y - 512) <= half
    return False


def inside_waves(x, y):
    dx, dy = x - 560, y - 512
    if dx <= 0:
        return False
    angle = math.atan2(dy, dx)
    if abs(angle) > math.radians(50):
        return False
    r = math.hypot(dx, dy)
    for radius in (110, 210, 310):
        if abs(r - radius) <= 26:
            return True
    return False


def shade(x, y):
    """RGBA of one sample point."""
    if not inside_rounded_square(x, y):
        return (0, 0, 0, 0)
    if inside_speaker(x, y) or inside_waves(x, y):
        return (*MARK, 255)
    t = y / SIZE
    colour = tuple(round(a + (b - a) * t) for a, b in zip(BACKGROUND_TOP, BACKGROUND_BOTTOM))
    return (*colour, 255)


def pixel(px, py):
    r = g = b = a = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = px + (sx + 0.5) / SAMPLES
            y = py + (sy + 0.5) / SAMPLES
            cr, cg, cb, ca = shade(x, y)
            r += cr * ca
            g += cg * ca
            b += cb * ca
            a += ca
    if a == 0:
        return (0, 0, 0, 0)
    n = SAMPLES * SAMPLES
    return (round(r / a), round(g / a), round(b / a), round(a / n))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "icon.png"
    rows = bytearray()
    for py in range(SIZE):
        rows.append(0)  # filter: none
        for px in range(SIZE):
            rows.extend(pixel(px, py))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
           + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
