#!/usr/bin/env python3
"""Draws Stampor's wizard pictures into this folder as 8-bit palettised BMP files: the
watermark of the welcome and completion pages (184, 164 x 324) and the header picture of
the inner pages (185, 48 x 48): a pen drawing a signature stroke over a seal.
Run it again after changing a picture; the files are checked in."""
import math
import struct

NAVY = (0x1F, 0x3A, 0x6E)
GOLD = (0xD8, 0xA8, 0x2A)
WHITE = (0xFF, 0xFF, 0xFF)
INK = (0x10, 0x10, 0x30)


def blend(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def watermark(width, height):
    """A navy band fading to a lighter blue downwards, a gold seal and a signature stroke."""
    light = (0x5A, 0x7F, 0xC0)
    pixels = [[blend(NAVY, light, y / (height - 1)) for _ in range(width)] for y in range(height)]
    cx, cy, r = width / 2, height * 0.3, width * 0.3
    for y in range(height):
        for x in range(width):
            d = math.hypot(x - cx, y - cy)
            if d < r * 0.75:
                pixels[y][x] = WHITE
            elif d < r:
                pixels[y][x] = GOLD
    stroke(pixels, cx - r * 0.6, cy, r * 1.2, r * 0.25, INK, 2)
    # A second stroke below the seal, in white, as on a signed page.
    stroke(pixels, width * 0.15, height * 0.7, width * 0.7, height * 0.05, WHITE, 2)
    return pixels


def header(size):
    pixels = [[WHITE] * size for _ in range(size)]
    c = (size - 1) / 2
    for y in range(size):
        for x in range(size):
            d = math.hypot(x - c, y - c)
            if size * 0.30 <= d < size * 0.46:
                pixels[y][x] = GOLD
            elif d < size * 0.30:
                pixels[y][x] = NAVY
    stroke(pixels, size * 0.2, c, size * 0.6, size * 0.12, WHITE, 1)
    return pixels


def stroke(pixels, x0, y0, length, amplitude, colour, half):
    """A wavy line from (x0, y0) to the right, `half` pixels either side of its path."""
    steps = int(length * 4)
    for i in range(steps + 1):
        t = i / steps
        x = x0 + length * t
        y = y0 + amplitude * math.sin(t * math.pi * 3)
        for dy in range(-half, half + 1):
            for dx in range(-half, half + 1):
                px, py = int(round(x + dx)), int(round(y + dy))
                if 0 <= py < len(pixels) and 0 <= px < len(pixels[0]):
                    pixels[py][px] = colour


def write_bmp8(path, pixels):
    """An uncompressed 8-bit bitmap whose colour table holds the picture's own colours."""
    height, width = len(pixels), len(pixels[0])
    colours = sorted({c for row in pixels for c in row})
    assert len(colours) <= 256, path
    index = {c: i for i, c in enumerate(colours)}
    table = b"".join(struct.pack("<BBBB", c[2], c[1], c[0], 0) for c in colours)
    table += b"\0" * (4 * 256 - len(table))
    stride = (width + 3) // 4 * 4
    rows = b""
    for row in reversed(pixels):
        line = bytes(index[c] for c in row)
        rows += line + b"\0" * (stride - width)
    offset = 14 + 40 + len(table)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(rows), 2835, 2835, 256, 0)
    head = struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset)
    with open(path, "wb") as out:
        out.write(head + info + table + rows)


write_bmp8("watermark184.bmp", watermark(164, 324))
write_bmp8("header185.bmp", header(48))
