# Prints, for each image file named on the command line, what Pillow reads from it:
# "WIDTH HEIGHT MODE HEX", MODE being the file's ("P" for a palette file) and HEX the pixels as
# RGB bytes, top row first.
import sys

from PIL import Image

for path in sys.argv[1:]:
    with Image.open(path) as image:
        image.load()
        print(image.width, image.height, image.mode, image.convert("RGB").tobytes().hex())
