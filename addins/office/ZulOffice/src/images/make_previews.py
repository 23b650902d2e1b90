#!/usr/bin/env python3
"""Draws the preview pictures of the Office settings page's Excel placement styles: a piece of
worksheet with the signature block floating over the cells, fitted to one cell, in a cell
grown to its size, and in merged cells; and the worksheet alone, shown before a style is
chosen. Run it from this folder to rewrite the .bmp files."""
from PIL import Image, ImageDraw

WIDTH, HEIGHT = 132, 96
GRID = (192, 192, 192)
HEADER = (224, 224, 224)
BLOCK = (40, 70, 160)
INK = (20, 20, 20)


def sheet(columns, rows, merged=None):
    """A worksheet piece: column x positions, row y positions; merged = (c0, r0, c1, r1)."""
    image = Image.new("RGB", (WIDTH, HEIGHT), "white")
    draw = ImageDraw.Draw(image)
    draw.rectangle([0, 0, WIDTH - 1, rows[0]], fill=HEADER)
    draw.rectangle([0, 0, columns[0], HEIGHT - 1], fill=HEADER)
    for x in columns:
        draw.line([x, 0, x, HEIGHT - 1], fill=GRID)
    for y in rows:
        draw.line([0, y, WIDTH - 1, y], fill=GRID)
    if merged:
        c0, r0, c1, r1 = merged
        draw.rectangle([columns[c0] + 1, rows[r0] + 1, columns[c1] - 1, rows[r1] - 1],
                       fill="white")
    return image, draw


def block(draw, left, top, right, bottom):
    """The signature block: a framed box with a signature stroke and two text lines."""
    draw.rectangle([left, top, right, bottom], outline=BLOCK, fill=(235, 240, 252))
    width = right - left
    height = bottom - top
    draw.line([left + 3, top + height // 2, left + width // 3, top + 3,
               left + width // 2, top + height // 2, left + 2 * width // 3, top + 4],
              fill=BLOCK, width=2)
    for n in (1, 2):
        y = top + height // 2 + n * max(2, height // 6)
        if y < bottom - 1:
            draw.line([left + 3, y, right - 3, y], fill=INK)


COLUMNS = [16, 54, 92, 130]
ROWS = [12, 30, 48, 66, 84]

# Float over cells: the block covers parts of several cells.
image, draw = sheet(COLUMNS, ROWS)
block(draw, 34, 22, 104, 60)
image.save("preview_float.bmp")

# Fit the block to the cell: the block shrinks into one cell.
image, draw = sheet(COLUMNS, ROWS)
block(draw, 55, 31, 91, 47)
image.save("preview_fit.bmp")

# Adjust the cell to the block: one column and one row grow.
image, draw = sheet([16, 34, 108, 130], [12, 24, 70, 84])
block(draw, 36, 26, 106, 68)
image.save("preview_adjust.bmp")

# Merge cells: two by two cells become one holding the block.
image, draw = sheet(COLUMNS, ROWS, merged=(0, 1, 2, 3))
block(draw, 20, 34, 88, 62)
image.save("preview_merge.bmp")

# Before a style is chosen: the worksheet alone.
image, draw = sheet(COLUMNS, ROWS)
image.save("preview_none.bmp")
