"""Pillow plugin for RBM pictures, registered by `import rbm`.

RBM has no magic number. A file named *.rbm is RBM by its name, when its header declares pixels.
Any other file, a file object or a path of another name such as

    Image.open("photo.dat", formats=["RBM"])

is taken for RBM only when its content is what an encoder makes of a picture:

- its header declares pixels;
- its length fits them: the stream is long enough to fill the picture (a stream byte fills at
  most 128/17 pixels: a flag byte and eight 16-pixel copies in 17 bytes) and no longer than the
  picture in literal pixels alone (8 pixels in 25 bytes), with a little room for bytes after it;
- its first piece decodes as an encoder writes: a copy reaches back before the start of the
  picture, where there is only black, only while every pixel so far is black.

A 60-byte PDF file would otherwise be a 13358 x 9482 picture, and a script or a CSV file, whose
text reads as literal pixels and copies reaching far back, likewise. Pillow's own formats are
tried first, so that their magic numbers win. How large a picture may be is Pillow's rule,
Image.MAX_IMAGE_PIXELS, applied to the header as to every format.
"""
from __future__ import annotations

import inspect
import os

from PIL import Image, ImageFile

from . import _rbm

HEADER_BYTES = 10
BYTES_PER_PIXEL = 3
MAX_COPY_DISTANCE = 4096  # pixels
# Bytes after a picture's stream that a file may hold and still be taken for one.
TRAILING_BYTES = 4096
# How much of the stream is decoded to see how it begins: enough pixels to cover many copies.
FIRST_PIECE_PIXELS = 16384
FIRST_PIECE_BYTES = FIRST_PIECE_PIXELS * BYTES_PER_PIXEL + FIRST_PIECE_PIXELS // 8


def _size(header):
    return int.from_bytes(header[6:8], "little"), int.from_bytes(header[8:10], "little")


def _header(width, height):
    return bytes(6) + width.to_bytes(2, "little") + height.to_bytes(2, "little")


def _accept(prefix):
    """Pillow shows only the first 16 bytes: enough for the header, not for the stream."""
    return len(prefix) >= HEADER_BYTES and 0 not in _size(prefix)


def _length_fits(pixels, stream_bytes):
    fewest = (pixels // 128) * 17 + (pixels % 128 + 15) // 16 * 2 + (pixels % 128 != 0)
    most = pixels * BYTES_PER_PIXEL + (pixels + 7) // 8 + TRAILING_BYTES
    return fewest <= stream_bytes <= most


# 4096 literal pixels of 01 01 01: decoded before the first piece, they stand where the picture's
# history is black, so that a copy reaching before the start of the picture shows in its pixels.
_MARKED_HISTORY = (b"\x00" + b"\x01" * 24) * (MAX_COPY_DISTANCE // 8)


def _begins_as_encoded(piece, pixels):
    """Whether the start of a stream copies from before the picture only while it is black."""
    pixels = min(pixels, FIRST_PIECE_PIXELS)
    plain = _rbm.decode(_header(pixels, 1) + piece, max_pixels=None)[2]
    marked = _rbm.decode(_header(MAX_COPY_DISTANCE + pixels, 1) + _MARKED_HISTORY + piece,
                         max_pixels=None)[2][MAX_COPY_DISTANCE * BYTES_PER_PIXEL:]
    first_colour = (len(plain) - len(plain.lstrip(b"\x00"))) // BYTES_PER_PIXEL * BYTES_PER_PIXEL
    if first_colour == len(plain):
        return True  # black throughout, however it was copied
    # Where a pixel came from before the start, the marked decoding has 01 for the plain 00.
    if plain[:first_colour] != marked[:first_colour]:
        return True  # the first copy from before the start came while all was black
    return plain[first_colour:] == marked[first_colour:]


def _plausible(fp, header):
    width, height = _size(header)
    start = fp.tell()
    fp.seek(0, os.SEEK_END)
    stream_bytes = fp.tell() - start
    fp.seek(start)
    if not _length_fits(width * height, stream_bytes):
        return False
    piece = fp.read(FIRST_PIECE_BYTES)
    fp.seek(start)
    return _begins_as_encoded(piece, width * height)


def _named_rbm(image):
    name = image.filename or getattr(image.fp, "name", "")
    return isinstance(name, (str, bytes, os.PathLike)) and os.fsdecode(name).lower().endswith(".rbm")


def _set_mode(image, mode):
    # Pillow 10.1 made mode a read-only property over _mode; before it, mode was an attribute.
    if isinstance(inspect.getattr_static(type(image), "mode", None), property):
        image._mode = mode
    else:
        image.mode = mode


class RbmImageFile(ImageFile.ImageFile):
    format = "RBM"
    format_description = "RBM image"

    def _open(self):
        header = self.fp.read(HEADER_BYTES)
        if not _accept(header):
            raise SyntaxError("not an RBM picture with pixels")
        if not _named_rbm(self) and not _plausible(self.fp, header):
            raise SyntaxError("neither named *.rbm nor an RBM picture by its content")
        self._size = _size(header)
        _set_mode(self, "RGB")
        self.tile = [("rbm", (0, 0) + self.size, 0, None)]


class RbmDecoder(ImageFile.PyDecoder):
    """Decodes the whole file at once, in the compiled module."""

    _pulls_fd = True

    def decode(self, buffer):
        # Pillow has held the size to Image.MAX_IMAGE_PIXELS when it opened the file.
        _width, _height, pixels = _rbm.decode(self.fd.read(), max_pixels=None)
        self.set_as_raw(pixels)
        return -1, 0


# After all of Pillow's formats, whose magic numbers are surer than a plausible header.
Image.init()
Image.register_open(RbmImageFile.format, RbmImageFile, _accept)
Image.register_decoder("rbm", RbmDecoder)
Image.register_extension(RbmImageFile.format, ".rbm")
Image.register_mime(RbmImageFile.format, "image/x-rbm")
