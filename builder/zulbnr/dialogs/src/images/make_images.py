#!/usr/bin/env python3
"""Draws the verification dialogs' pictures into this folder: the result icons, each a 32-bit
ICO file with a 16 x 16 and a 32 x 32 picture (a green tick for valid, a red cross for
invalid and a blue question mark for unknown, each on a round badge), and the signer list's
"No Comment" bitmap (Pillow). Run it again after changing a picture; the files are checked
in."""
import sys
from pathlib import Path

ROOT = next(p for p in Path(__file__).resolve().parents if (p / "build" / "images").is_dir())
sys.path.insert(0, str(ROOT / "build" / "images"))
from picture_files import ico, write  # noqa: E402  (the shared writer)

GREEN = (0x2E, 0x8B, 0x3A)
RED = (0xD0, 0x1C, 0x1C)
BLUE = (0x1F, 0x5F, 0xC8)
WHITE = (0xFF, 0xFF, 0xFF)


def badge(n, colour):
    """A filled disc of the colour on a transparent square."""
    p = [[None] * n for _ in range(n)]
    r = n / 2 - 0.5
    for y in range(n):
        for x in range(n):
            if (x + 0.5 - n / 2) ** 2 + (y + 0.5 - n / 2) ** 2 <= r * r:
                p[y][x] = colour
    return p


def stroke(p, points, width):
    """A thick white polyline through the points (in units of 1/32 of the size)."""
    n = len(p)
    s = n / 32
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        steps = int(max(abs(x1 - x0), abs(y1 - y0)) * s * 2) + 1
        for i in range(steps + 1):
            cx = (x0 + (x1 - x0) * i / steps) * s
            cy = (y0 + (y1 - y0) * i / steps) * s
            half = max(1.0, width * s) / 2
            for y in range(int(cy - half), int(cy + half) + 1):
                for x in range(int(cx - half), int(cx + half) + 1):
                    if 0 <= x < n and 0 <= y < n and p[y][x] is not None:
                        p[y][x] = WHITE
    return p


def tick(n):
    return stroke(badge(n, GREEN), [(8, 17), (14, 23), (24, 10)], 4)


def cross(n):
    p = stroke(badge(n, RED), [(10, 10), (22, 22)], 4)
    return stroke(p, [(22, 10), (10, 22)], 4)


def question(n):
    p = stroke(badge(n, BLUE), [(11, 12), (13, 8), (19, 8), (21, 12), (16, 16), (16, 19)], 3.5)
    return stroke(p, [(16, 23), (16, 24)], 4)


def both(draw):
    return ico([draw(16), draw(32)])


write("result_valid.ico", both(tick))        # 236
write("result_invalid.ico", both(cross))     # 237
write("result_unknown.ico", both(question))  # 238


def no_comment():
    """Grey words on white, 24-bit BMP. Without Pillow the checked-in file is kept."""
    try:
        from PIL import Image, ImageDraw
    except ImportError:
        print("no_comment.bmp kept: Pillow is not installed", file=sys.stderr)
        return
    image = Image.new("RGB", (96, 24), (255, 255, 255))
    ImageDraw.Draw(image).text((16, 6), "No Comment", fill=(0x80, 0x80, 0x80))
    image.save("no_comment.bmp")


no_comment()  # 227
