#!/usr/bin/env python3
"""Draws Stampor's pictures into this folder: as 8-bit palettised BMP files the watermark of
the welcome and completion pages (184, 164 x 324) and the header picture of the inner pages
(185, 48 x 48), a pen drawing a signature stroke over a seal; and as a 32-bit ICO file the
16 x 16 credential icon of the credential manager's list (210), a card with a gold seal.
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


def credential_icon(n):
    """A white card with a navy frame and a gold seal at its lower right (None: transparent)."""
    p = [[None] * n for _ in range(n)]
    for y in range(2, n - 2):
        for x in range(0, n):
            edge = y in (2, n - 3) or x in (0, n - 1)
            p[y][x] = NAVY if edge else WHITE
    for x in range(3, n - 6):
        p[5][x] = INK
        p[8][x] = INK
    for y in range(n):
        for x in range(n):
            if math.hypot(x - (n - 5), y - (n - 6)) < 3.2:
                p[y][x] = GOLD
    return p


def write_ico(path, p):
    """An ICO file of one 32-bit picture (rows top first) with its transparency mask."""
    n = len(p)
    xor = b"".join(
        bytes(c for px in row for c in ((0, 0, 0, 0) if px is None else (px[2], px[1], px[0], 0xFF)))
        for row in reversed(p))
    stride = ((n + 31) // 32) * 4
    mask = b""
    for row in reversed(p):
        line = bytearray(stride)
        for x, px in enumerate(row):
            if px is None:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(line)
    info = struct.pack("<IiiHHIIiiII", 40, n, n * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = info + xor + mask
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(image), 6 + 16)
    with open(path, "wb") as out:
        out.write(header + entry + image)


write_bmp8("watermark184.bmp", watermark(164, 324))
write_bmp8("header185.bmp", header(48))
write_ico("credential210.ico", credential_icon(16))
