#!/usr/bin/env python3
"""Draws the shell extension's 24 document icons (16x16 and 32x32, 32 bits a pixel) into
document_<id>.ico, ids 182 to 205: six blocks of four (.doc, .dot, .xls, .xla) in the order
signed for Office 97, signed for Office 2000 and XP, unsigned for Office 97, unsigned for
Office 2000 and XP, signed for Office 2003, unsigned for Office 2003. A document is a page
with a folded corner and a band in its type's colour (a shade for each Office generation);
a signed one carries a red seal. Run it in this folder to make the files again."""
import sys
from pathlib import Path

ROOT = next(p for p in Path(__file__).resolve().parents if (p / "build" / "images").is_dir())
sys.path.insert(0, str(ROOT / "build" / "images"))
from picture_files import ico, write  # noqa: E402  (the shared writer)

TYPES = [(0x2B, 0x57, 0x9A), (0x4A, 0x78, 0xC2), (0x21, 0x73, 0x46), (0x4C, 0x9A, 0x6A)]
# (signed, generation shade) per block.
BLOCKS = [(True, 0.75), (True, 1.0), (False, 0.75), (False, 1.0), (True, 1.2), (False, 1.2)]


def shade(colour, factor):
    return tuple(min(255, int(c * factor)) for c in colour)


def draw(size, band, signed):
    pixels = [[(0, 0, 0, 0)] * size for _ in range(size)]
    s = size / 16.0
    left, right, top, bottom = int(2 * s), int(13 * s), int(1 * s), int(15 * s)
    fold = int(4 * s)
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            if x - (right - fold) > y - top:
                continue  # the folded corner is cut away
            edge = x in (left, right) or y in (top, bottom) or x - (right - fold) == y - top
            if edge:
                pixels[y][x] = (0x60, 0x60, 0x60, 255)
            elif top + int(3 * s) <= y <= top + int(5 * s):
                pixels[y][x] = band + (255,)
            elif y > top + int(6 * s) and (y - top) % max(2, int(2 * s)) == 0 and x < right - int(2 * s):
                pixels[y][x] = (0xB0, 0xB0, 0xB0, 255)
            else:
                pixels[y][x] = (255, 255, 255, 255)
    if signed:
        cx, cy, r = int(11 * s), int(11.5 * s), 3.6 * s
        for y in range(size):
            for x in range(size):
                d = ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2) ** 0.5
                if d <= r - 1.0 * s:
                    pixels[y][x] = (0xC0, 0x10, 0x10, 255)
                elif d <= r:
                    pixels[y][x] = (0xE0, 0xB0, 0x20, 255)
    return pixels


for block, (signed, factor) in enumerate(BLOCKS):
    for kind, colour in enumerate(TYPES):
        pictures = [draw(size, band=shade(colour, factor), signed=signed) for size in (16, 32)]
        # The images' headers leave their size 0.
        write("document_%d.ico" % (182 + block * 4 + kind), ico(pictures, size_recorded=False))
