#!/usr/bin/env python3
"""Writes the seed corpora of the handwritten-signature fuzz targets: stroke data (a 28-byte
header, 8 bytes a point, four zero bytes), bitmap-file images, signature-image containers
(DER: a file holding one datum typed ".lin" or ".bmp") and base64 texts; sound inputs and
ones that must be refused."""
import base64
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def strokes(rect, colour, pen, width, height, points, count=None):
    header = struct.pack("<4iIhhhh", *rect, colour, pen, width, height,
                         len(points) if count is None else count)
    body = b"".join(struct.pack("<hhi", x, y, flag) for x, y, flag in points)
    return header + body + b"\0\0\0\0"


def bitmap(width, height, bits, colours, pixel_bytes, compression=0):
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in colours)
    offset = 14 + 40 + len(table)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression,
                       len(pixel_bytes), 0, 0, len(colours), 0)
    head = struct.pack("<2sIHHI", b"BM", offset + len(pixel_bytes), 0, 0, offset)
    return head + info + table + pixel_bytes


def der(tag, body):
    if len(body) < 0x80:
        length = bytes([len(body)])
    elif len(body) < 0x100:
        length = bytes([0x81, len(body)])
    else:
        length = bytes([0x82, len(body) >> 8, len(body) & 0xFF])
    return bytes([tag]) + length + body


def esg(datum_type, value, value_tag=0xA1):
    datum = der(0x30, der(0x0A, b"\x02") + der(0xB6, der(0x13, datum_type)) +
                der(value_tag, der(0x04, value)) + der(0x30, b""))
    return der(0x30, der(0x0A, b"\x02") + der(0xA3, der(0x30, datum)))


LINE = strokes((0, 0, 200, 100), 0xFF, 2, 200, 100, [(10, 50, 0), (100, 50, 1)])
GREY = bitmap(4, 2, 8, [(0, 0, 0), (100, 100, 100), (255, 255, 255)],
              bytes([0, 1, 2, 1, 2, 2, 0, 0]))
RLE = bitmap(4, 2, 8, [(0, 0, 0), (255, 0, 0)], bytes([4, 1, 0, 0, 2, 0, 2, 1, 0, 0, 0, 1]), 1)
DEEP = bitmap(2, 2, 24, [], bytes([0, 0, 255, 255, 255, 255, 0, 0] * 2))

SEEDS = {
    "strokes": {
        "one_segment": LINE,
        "no_points": strokes((0, 0, 0, 0), 0, 1, 250, 100, []),
        "count_beyond_data": strokes((0, 0, 10, 10), 0, 1, 10, 10, [(1, 1, 0)], count=9),
        "negative_count": strokes((0, 0, 10, 10), 0, 1, 10, 10, [], count=-1),
        "widest_pen": strokes((0, 0, 366, 212), 0, 64, 300, 200, [(0, 0, 0), (365, 211, 1)]),
        "pen_too_wide": strokes((0, 0, 366, 212), 0, 65, 300, 200, [(0, 0, 0), (5, 5, 1)]),
        "mirrored_bounds": strokes((300, 200, 10, 10), 0, 2, 100, 50,
                                   [(10, 10, 0), (300, 200, 1)]),
        "header_only": LINE[:28],
    },
    "dib": {
        "grey_8bit": GREY,
        "rle8": RLE,
        "deep_24bit": DEEP,
        "short_bits": DEEP[:-3],
        "too_many_colours": bitmap(1, 1, 8, [(0, 0, 0)] * 300, b"\0\0\0\0"),
        "bm_only": b"BM" + b"\0" * 18,
    },
    "esg": {
        "lin": esg(b".lin", LINE),
        "bmp_capitals": esg(b".BMP", GREY),
        "txt": esg(b".txt", b"text"),
        "encrypted": esg(b".lin", der(0x30, b""), value_tag=0xA2),
        "cut": esg(b".lin", LINE)[:40],
    },
    "base64": {
        "lines": base64.encodebytes(LINE).replace(b"\n", b"\r\n"),
        "armour": b"TWFu\r\n-----END-----\r\nTWFu",
        "padding_first": b"=AAA",
        "three": b"TWF",
    },
}

for folder, seeds in SEEDS.items():
    os.makedirs(os.path.join(HERE, folder), exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(HERE, folder, name), "wb") as out:
            out.write(data)
