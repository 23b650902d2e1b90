#!/usr/bin/env python3
"""Opens each .bmp file named with Pillow and prints "<width> <height> <mode> <colours>" for
it, the colours being the length of its palette (0 without one): the independent reading of
the files the signature-bitmap tests write."""
import sys

from PIL import Image

for name in sys.argv[1:]:
    with Image.open(name) as image:
        image.load()
        palette = image.getpalette() or []
        print(image.width, image.height, image.mode, len(palette) // 3)
