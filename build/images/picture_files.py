"""The BMP and ICO files that the image scripts of the resources draw: one writer for all.

Pictures are lists of rows, the top row first. A pixel is an (r, g, b) triple (opaque), an
(r, g, b, a) quadruple (a = 0: transparent, its colour kept in the colour plane), or None
(transparent black). Standard library only.
"""
import os
import struct

_INFO = "<IiiHHIIiiII"  # BITMAPINFOHEADER


def bmp24(pixels):
    """A 24-bit BMP file of an opaque picture, 72 dpi."""
    height, width = len(pixels), len(pixels[0])
    stride = (width * 3 + 3) & ~3
    data = b"".join(
        bytes(c for (r, g, b) in row for c in (b, g, r)).ljust(stride, b"\0")
        for row in reversed(pixels))
    info = struct.pack(_INFO, 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(data), 0, 0, 14 + len(info))
    return header + info + data


def bmp8(rows, palette):
    """An 8-bit BMP file, 72 dpi: rows of palette indexes and a palette of 256 (r, g, b)."""
    height, width = len(rows), len(rows[0])
    stride = (width + 3) & ~3
    data = b"".join(bytes(row).ljust(stride, b"\0") for row in reversed(rows))
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    offset = 14 + 40 + len(colours)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack(_INFO, 40, width, height, 1, 8, 0, len(data), 2835, 2835, len(palette),
                       0)
    return header + info + colours + data


def _plane_pixel(px):
    if px is None:
        return (0, 0, 0, 0)
    if len(px) == 3:
        return (px[2], px[1], px[0], 0xFF)
    return (px[2], px[1], px[0], px[3])


def _transparent(px):
    return px is None or (len(px) == 4 and px[3] == 0)


def _icon_image(picture, size_recorded):
    n = len(picture)
    xor = b"".join(bytes(c for px in row for c in _plane_pixel(px)) for row in reversed(picture))
    stride = ((n + 31) // 32) * 4
    mask = b""
    for row in reversed(picture):
        line = bytearray(stride)
        for x, px in enumerate(row):
            if _transparent(px):
                line[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(line)
    image_size = len(xor) + len(mask) if size_recorded else 0
    return n, struct.pack(_INFO, 40, n, n * 2, 1, 32, 0, image_size, 0, 0, 0, 0) + xor + mask


def ico(pictures, size_recorded=True):
    """An ICO file of 32-bit images, one for each square picture, with the AND mask of the
    transparent pixels. Without size_recorded the images' headers leave their size 0."""
    images = [_icon_image(p, size_recorded) for p in pictures]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for n, image in images:
        entries += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return header + entries + data


def write(name, data):
    """Writes a file into the current folder (a script runs in the folder of its images)."""
    with open(os.path.join(os.getcwd(), name), "wb") as out:
        out.write(data)
