#!/usr/bin/env python3
"""Opens each .bmp file named with Pillow and prints "<width> <height> <mode>" for it: the
independent reading of the bitmaps the signature-image tests write."""
import sys

from PIL import Image

for name in sys.argv[1:]:
    with Image.open(name) as image:
        image.load()
        print(image.width, image.height, image.mode)
