#!/usr/bin/env python3
"""Draws the pictures of QvtComRes into this folder: the dialogs' emblem bitmaps (130, 135),
the header banner (183), the caption icon (131) and the Office add-in's 16 x 16 toolbar
icons (137, 142 to 147, 159, 161), as 24-bit BMP and 32-bit ICO files.
Run it again after changing a picture; the files are checked in."""
import sys
from pathlib import Path

ROOT = next(p for p in Path(__file__).resolve().parents if (p / "build" / "images").is_dir())
sys.path.insert(0, str(ROOT / "build" / "images"))
from picture_files import bmp24, ico, write  # noqa: E402  (the shared writer)

NAVY = (0x1F, 0x3A, 0x6E)
GOLD = (0xD8, 0xA8, 0x2A)
WHITE = (0xFF, 0xFF, 0xFF)
TEAL = (0x1E, 0x7F, 0x86)


def seal(size, ring, inner):
    """A round seal: a ring colour, an inner colour and a white ground."""
    centre = (size - 1) / 2
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            d = ((x - centre) ** 2 + (y - centre) ** 2) ** 0.5
            row.append(inner if d < size * 0.32 else ring if d < size * 0.47 else WHITE)
        pixels.append(row)
    return pixels


def banner(width, height):
    """The header banner: a white field with a navy bar and a gold seal at the right."""
    pixels = [[WHITE] * width for _ in range(height)]
    stamp = seal(height - 4, NAVY, GOLD)
    for y, row in enumerate(stamp):
        for x, colour in enumerate(row):
            pixels[y + 2][width - len(row) - 2 + x] = colour
    for y in range(height - 4, height - 2):
        for x in range(2, width - height):
            pixels[y][x] = NAVY
    return pixels


def glyph(rows, ink):
    """A 16 x 16 toolbar icon: '#' is ink, anything else white ground."""
    return [[ink if c == "#" else WHITE for c in row.ljust(16)] for row in rows]


RED = (0xB0, 0x22, 0x22)
GREEN = (0x2E, 0x7D, 0x32)

PEN = ["", "           ##", "          ###", "         ###", "        ###", "       ###",
       "      ###", "     ###", "    ###", "   ###", "  ##", "  #", "", " ##  ## ###", "", ""]
CHECK = ["", "", "             #", "            ##", "           ##", "          ##",
         "  #      ##", "  ##    ##", "   ##  ##", "    ####", "     ##", "", "", "", "", ""]
LOCK = ["", "     ######", "    ##    ##", "    #      #", "    #      #", "  ############",
        "  ############", "  #####  #####", "  #####  #####", "  ######  ####", "  ############",
        "  ############", "", "", "", ""]
OPEN = ["", "     ######", "    ##    ##", "    #      #", "           #", "  ############",
        "  ############", "  #####  #####", "  #####  #####", "  ######  ####", "  ############",
        "  ############", "", "", "", ""]
CROSS = ["", "  ##      ##", "   ##    ##", "    ##  ##", "     ####", "      ##",
         "     ####", "    ##  ##", "   ##    ##", "  ##      ##", "", "", "", "", "", ""]
PAGE = ["", "  ########", "  #      ##", "  #       ##", "  #  ###   #", "  #        #",
        "  #  ####  #", "  #        #", "  #  ####  #", "  #        #", "  ##########", "", "", "",
        "", ""]
HELP = ["", "     ####", "    ##  ##", "        ##", "       ##", "      ##", "      ##", "",
        "      ##", "      ##", "", "", "", "", "", ""]
GEAR = ["", "      ##", "   #  ##  #", "    ######", "   ##    ##", " ###  ##  ###",
        " ###  ##  ###", "   ##    ##", "    ######", "   #  ##  #", "      ##", "", "", "", "",
        ""]


write("emblem130.bmp", bmp24(seal(44, NAVY, GOLD)))
write("emblem135.bmp", bmp24(seal(44, TEAL, WHITE)))
write("banner183.bmp", bmp24(banner(120, 40)))
write("icon131.ico", ico([seal(32, NAVY, GOLD)]))
# The Office add-in's toolbar icons: sign, verify, encrypt, decrypt, delete the last
# signature, view the policy, help and settings.
write("icon159.ico", ico([glyph(PEN, NAVY)]))
write("icon137.ico", ico([glyph(CHECK, GREEN)]))
write("icon142.ico", ico([glyph(LOCK, NAVY)]))
write("icon143.ico", ico([glyph(OPEN, TEAL)]))
write("icon144.ico", ico([glyph(CROSS, RED)]))
write("icon146.ico", ico([glyph(PAGE, NAVY)]))
write("icon147.ico", ico([glyph(HELP, TEAL)]))
write("icon161.ico", ico([glyph(GEAR, NAVY)]))
