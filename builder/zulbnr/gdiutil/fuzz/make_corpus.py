#!/usr/bin/env python3
"""Writes the seed corpus of the stroke-drawing fuzz target: flat stroke records (a 28-byte
header of bounding rectangle, pen colour, pen width, output size and point count, then
8 bytes a point, then four zero bytes), sound ones and ones that must be refused."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "strokes")


def record(rect, colour, pen, width, height, points, count=None):
    header = struct.pack("<4iIhhhh", *rect, colour, pen, width, height,
                         len(points) if count is None else count)
    body = b"".join(struct.pack("<hhi", x, y, flag) for x, y, flag in points)
    return header + body + b"\0\0\0\0"


def signature():
    points = []
    for stroke in range(3):
        points.append((20 + 90 * stroke, 150, 0))
        for step in range(1, 12):
            points.append((20 + 90 * stroke + 7 * step, 150 - (step * 37) % 110, 1))
    return points


SEEDS = {
    "signature": record((10, 20, 330, 180), 0x00800000, 2, 250, 100, signature()),
    "no_points": record((0, 0, 0, 0), 0, 1, 250, 100, []),
    "one_segment": record((0, 0, 366, 212), 0x000000FF, 3, 366, 212, [(10, 10, 0), (200, 10, 1)]),
    "mirrored_bounds": record((330, 180, 10, 20), 0, 1, 120, 60, signature()),
    "points_off_canvas": record((-500, -500, 900, 900), 0, 4, 64, 64,
                                [(-32768, -32768, 0), (32767, 32767, 1), (0, 32767, 7)]),
    "widest_pen": record((0, 0, 366, 212), 0x00FFFFFF, 64, 4096, 1, signature()),
    "output_too_large": record((0, 0, 366, 212), 0, 1, 4097, 100, signature()),
    "output_zero": record((0, 0, 366, 212), 0, 1, 0, 100, signature()),
    "pen_too_wide": record((0, 0, 366, 212), 0, 65, 250, 100, signature()),
    "bounds_beyond_points": record((0, 0, 0x7FFFFFFF, 212), 0, 1, 250, 100, signature()),
    "count_beyond_data": record((0, 0, 366, 212), 0, 1, 250, 100, [(1, 1, 0)], count=9),
}

os.makedirs(HERE, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(data)
