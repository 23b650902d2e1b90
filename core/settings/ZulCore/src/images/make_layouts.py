#!/usr/bin/env python3
"""Draws the four layout pictures of the "Signature Appearance" page: a sample handwritten
signature and a block of four labelled text lines (signer, signing time, location, reason),
with the signature above, below, left or right of the text. 144 x 50 pixels, 256 colours.
Run it from this folder to rewrite the .bmp files; it needs nothing beyond Python."""
import math
import sys
from pathlib import Path

ROOT = next(p for p in Path(__file__).resolve().parents if (p / "build" / "images").is_dir())
sys.path.insert(0, str(ROOT / "build" / "images"))
from picture_files import bmp8, write  # noqa: E402  (the shared writer)

WIDTH, HEIGHT = 144, 50
WHITE, INK, LABEL, TEXT, RULE = 0, 1, 2, 3, 4
PALETTE = [(255, 255, 255), (16, 32, 120), (90, 90, 90), (0, 0, 0), (200, 200, 200)]
PALETTE += [(0, 0, 0)] * (256 - len(PALETTE))


def blank():
    return [[WHITE] * WIDTH for _ in range(HEIGHT)]


def dot(pixels, x, y, colour):
    if 0 <= x < WIDTH and 0 <= y < HEIGHT:
        pixels[y][x] = colour


def signature(pixels, left, top, width, height):
    """A looping pen stroke across the box, two pixels thick, and a short underline."""
    steps = 400
    for i in range(steps + 1):
        t = i / steps
        x = left + t * (width - 1)
        y = top + height * (0.45 - 0.3 * math.sin(t * math.pi * 5) * (1 - 0.5 * t))
        for dx in (0, 1):
            for dy in (0, 1):
                dot(pixels, int(x) + dx, int(y) + dy, INK)
    for x in range(left + width // 6, left + width - width // 6):
        dot(pixels, x, top + height - 2, INK)


def text_block(pixels, left, top, width, height):
    """Four lines: a grey label, then a black text bar, evenly spaced in the box."""
    pitch = max(3, height // 4)
    label = max(4, width // 4)
    for line in range(4):
        y = top + line * pitch + pitch // 2 - 1
        if y + 1 >= top + height:
            break
        for x in range(left, left + label):
            dot(pixels, x, y, LABEL)
        for x in range(left + label + 2, left + width - 2 - (line * 5) % 11):
            dot(pixels, x, y, TEXT)


def layout(name, where):
    pixels = blank()
    if where == "top":
        signature(pixels, 40, 2, 64, 18)
        text_block(pixels, 20, 24, 104, 24)
    elif where == "bottom":
        text_block(pixels, 20, 2, 104, 24)
        signature(pixels, 40, 29, 64, 18)
    elif where == "left":
        signature(pixels, 4, 12, 56, 24)
        text_block(pixels, 66, 6, 74, 40)
    else:
        text_block(pixels, 4, 6, 74, 40)
        signature(pixels, 84, 12, 56, 24)
    write(name, bmp8(pixels, PALETTE))


layout("layout_top.bmp", "top")
layout("layout_bottom.bmp", "bottom")
layout("layout_left.bmp", "left")
layout("layout_right.bmp", "right")
