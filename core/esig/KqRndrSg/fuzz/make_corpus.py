#!/usr/bin/env python3
"""Writes the seed corpus of signature data: bitmap-file images and stroke data, whole and
damaged."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def bmp(width, height, bits, colours=0, cut=None):
    table = (colours or (1 << bits if bits <= 8 else 0)) * 4
    row = (width * bits + 31) // 32 * 4
    pixels = bytes(row * height)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixels), 0, 0,
                       colours, 0)
    head = struct.pack("<2sIHHI", b"BM", 54 + table + len(pixels), 0, 0, 54 + table)
    data = head + info + bytes(table) + pixels
    return data[:cut] if cut else data


def strokes(points, width=300, height=120, pen=2, count=None, rect=(0, 0, 366, 212)):
    head = struct.pack("<iiiiIhhhh", *rect, 0, pen, width, height,
                       len(points) if count is None else count)
    body = b"".join(struct.pack("<hhi", x, y, f) for x, y, f in points)
    return head + body + bytes(4)


SEEDS = {
    "bmp_24bit": bmp(40, 20, 24),
    "bmp_8bit": bmp(16, 8, 8),
    "bmp_cut": bmp(40, 20, 24, cut=20),
    "strokes_line": strokes([(10, 10, 0), (300, 150, 1)]),
    "strokes_none": strokes([]),
    "strokes_short": strokes([(1, 1, 0)], count=5)[:40],
    "strokes_huge_output": strokes([(1, 1, 0)], width=30000, height=30000),
}

if __name__ == "__main__":
    os.makedirs(HERE, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
