#!/usr/bin/env python3
"""Draws the certificate viewer's icons into this folder, each a 32-bit ICO file with a
16 x 16 and a 32 x 32 picture: certificates plain, crossed, with a warning sign and with a
question mark (for the status picture and the chain's tree), a key, and the list's field,
extension, critical-extension and property marks. Run it again after changing a picture;
the files are checked in."""
import sys
from pathlib import Path

ROOT = next(p for p in Path(__file__).resolve().parents if (p / "build" / "images").is_dir())
sys.path.insert(0, str(ROOT / "build" / "images"))
from picture_files import ico, write  # noqa: E402  (the shared writer)

CLEAR = None
WHITE = (0xFF, 0xFF, 0xFF)
PAPER = (0xFB, 0xF8, 0xEC)
NAVY = (0x1F, 0x3A, 0x6E)
GOLD = (0xD8, 0xA8, 0x2A)
RED = (0xD0, 0x1C, 0x1C)
YELLOW = (0xF2, 0xC8, 0x1E)
BLACK = (0x10, 0x10, 0x10)
GREEN = (0x2E, 0x8B, 0x3A)
GREY = (0x80, 0x80, 0x80)


def blank(n):
    return [[CLEAR] * n for _ in range(n)]


def box(p, x0, y0, x1, y1, colour):
    for y in range(max(0, int(y0)), min(len(p), int(y1))):
        for x in range(max(0, int(x0)), min(len(p), int(x1))):
            p[y][x] = colour


def disc(p, cx, cy, r, colour):
    for y in range(len(p)):
        for x in range(len(p)):
            if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                p[y][x] = colour


def certificate(n):
    """A sheet with text lines and a gold seal at its lower right."""
    p = blank(n)
    s = n / 32
    box(p, 2 * s, 5 * s, 30 * s, 27 * s, NAVY)
    box(p, 3 * s, 6 * s, 29 * s, 26 * s, PAPER)
    for line in (10, 14, 18):
        box(p, 6 * s, line * s, 22 * s, line * s + max(1, s), NAVY)
    disc(p, 23 * s, 21 * s, 4 * s, GOLD)
    return p


def cross(p):
    n = len(p)
    s = n / 32
    for i in range(int(12 * s)):
        for w in range(max(2, int(3 * s))):
            for (x, y) in ((n - 13 * s + i + w, n - 13 * s + i), (n - 2 * s - i - w, n - 13 * s + i)):
                if 0 <= int(x) < n and 0 <= int(y) < n:
                    p[int(y)][int(x)] = RED
    return p


def warning(p):
    n = len(p)
    s = n / 32
    top, base, half = n - 15 * s, n - 1, 7 * s
    cx = n - 9 * s
    for y in range(int(top), n):
        spread = (y - top) / (base - top) * half
        for x in range(int(cx - spread), int(cx + spread) + 1):
            if 0 <= x < n:
                p[y][x] = YELLOW
    box(p, cx - s, top + 4 * s, cx + max(1, s), base - 4 * s, BLACK)
    box(p, cx - s, base - 3 * s, cx + max(1, s), base - s, BLACK)
    return p


def question(p):
    n = len(p)
    s = n / 32
    disc(p, n - 9 * s, n - 9 * s, 8 * s, NAVY)
    cx, cy = n - 9 * s, n - 9 * s
    box(p, cx - 3 * s, cy - 5 * s, cx + 3 * s, cy - 3 * s, WHITE)
    box(p, cx + 1 * s, cy - 4 * s, cx + 3 * s, cy - 1 * s, WHITE)
    box(p, cx - 1 * s, cy - 1 * s, cx + 1 * s, cy + 2 * s, WHITE)
    box(p, cx - 1 * s, cy + 3 * s, cx + 1 * s, cy + 5 * s, WHITE)
    return p


def key(n):
    p = blank(n)
    s = n / 32
    disc(p, 9 * s, 16 * s, 7 * s, GOLD)
    disc(p, 9 * s, 16 * s, 3 * s, CLEAR)
    box(p, 15 * s, 14 * s, 30 * s, 18 * s, GOLD)
    box(p, 24 * s, 18 * s, 27 * s, 23 * s, GOLD)
    box(p, 19 * s, 18 * s, 22 * s, 22 * s, GOLD)
    return p


def mark(n, colour, sign=None):
    """A small sheet with a coloured band: the Details list's row marks."""
    p = blank(n)
    s = n / 32
    box(p, 5 * s, 3 * s, 27 * s, 29 * s, GREY)
    box(p, 6 * s, 4 * s, 26 * s, 28 * s, WHITE)
    box(p, 6 * s, 4 * s, 26 * s, 11 * s, colour)
    for line in (15, 19, 23):
        box(p, 9 * s, line * s, 23 * s, line * s + max(1, s), GREY)
    if sign == "!":
        box(p, 14 * s, 14 * s, 18 * s, 22 * s, RED)
        box(p, 14 * s, 24 * s, 18 * s, 27 * s, RED)
    return p


def both(draw):
    return ico([draw(16), draw(32)])


write("cert_ok.ico", both(certificate))                           # 259, 262
write("cert_warning.ico", both(lambda n: warning(certificate(n))))  # 260, 264
write("cert_bad.ico", both(lambda n: cross(certificate(n))))        # 261, 263
write("cert_unknown.ico", both(lambda n: question(certificate(n))))  # 281, 278
write("key.ico", both(key))                                         # 277
write("field.ico", both(lambda n: mark(n, NAVY)))                   # 273
write("extension.ico", both(lambda n: mark(n, GREEN)))              # 270
write("critical.ico", both(lambda n: mark(n, RED, "!")))            # 272
write("property.ico", both(lambda n: mark(n, GOLD)))                # 269
