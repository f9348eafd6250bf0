"""RBM pictures, the compressed 24-bit format of モスリナータ (files named *.rbm).

    >>> import rbm
    >>> width, height, pixels = rbm.open("photo.rbm")  # pixels: RGB bytes, top row first
    >>> picture = rbm.decode(data)                     # from bytes, bytearray, memoryview...
    >>> width, height = rbm.read_size(data[:10])
    >>> png = rbm.to_png(data)                         # the bytes of a PNG file
    >>> bmp = rbm.to_bmp(data)                         # the bytes of a 24-bit BMP file

Any bytes of 10 or more decode: a stream that ends early leaves the rest of the picture black.
Whatever cannot become what was asked raises rbm.Error, a ValueError, with the reason: fewer than
10 bytes, a picture larger than max_pixels, a PNG file without pixels.

A header asks for up to 65535 x 65535 pixels (12.9 GB) in 10 bytes, so decoding is refused beyond
max_pixels, by default DEFAULT_MAX_PIXELS (89,478,485: Pillow's Image.MAX_IMAGE_PIXELS, 268 MB of
RGB bytes). Pass a larger number, or None for no limit, to decode larger pictures.

The compiled functions release the GIL, so threads decode and write files at once.

Importing rbm also registers the format with Pillow, when Pillow is there:

    >>> from PIL import Image
    >>> Image.open("photo.rbm").save("photo.png")
    >>> Image.open("photo.dat", formats=["RBM"])
    >>> Image.open(file_object)

`python3 -m rbm.convert` converts whole archives on a Dask cluster (see rbm.convert).
"""
from __future__ import annotations

import builtins
import importlib.util
import os
from typing import BinaryIO, NamedTuple, Optional, Union

from . import _rbm
from ._rbm import DEFAULT_MAX_PIXELS, DEFAULT_PNG_LEVEL, Error, read_size

__version__: str = _rbm.version()
__all__ = [
    "DEFAULT_MAX_PIXELS",
    "DEFAULT_PNG_LEVEL",
    "Error",
    "Picture",
    "decode",
    "open",
    "read_size",
    "to_bmp",
    "to_png",
]

BytesLike = Union[bytes, bytearray, memoryview]


class Picture(NamedTuple):
    """A decoded RBM picture: pixels are width * height RGB triples, top row first."""

    width: int
    height: int
    pixels: bytes


def decode(data: BytesLike, *, max_pixels: Optional[int] = DEFAULT_MAX_PIXELS) -> Picture:
    """Decodes a whole RBM file held in `data` (any bytes-like object) into a Picture.

    >>> picture = rbm.decode(pathlib.Path("photo.rbm").read_bytes())
    >>> picture.width, picture.height, len(picture.pixels)
    (640, 480, 921600)
    >>> numpy.frombuffer(picture.pixels, numpy.uint8).reshape(picture.height, picture.width, 3)

    Raises rbm.Error when `data` is shorter than the header or the picture has more than
    max_pixels pixels (None: no limit).
    """
    return Picture(*_rbm.decode(data, max_pixels=max_pixels))


def open(  # noqa: A001 - named as Image.open and tarfile.open are
    file: Union[str, os.PathLike, BinaryIO], *, max_pixels: Optional[int] = DEFAULT_MAX_PIXELS
) -> Picture:
    """Reads and decodes an RBM file: a path, or a binary file object read from where it stands.

    >>> red, green, blue = rbm.open("photo.rbm").pixels[:3]   # the top left pixel

    Raises OSError when the file cannot be read, rbm.Error as decode() does.
    """
    if hasattr(file, "read"):
        return decode(file.read(), max_pixels=max_pixels)
    with builtins.open(os.fspath(file), "rb") as f:
        return decode(f.read(), max_pixels=max_pixels)


def to_png(data: BytesLike, level: int = DEFAULT_PNG_LEVEL, *,
           max_pixels: Optional[int] = DEFAULT_MAX_PIXELS) -> bytes:
    """The bytes of the PNG file (8-bit RGB) of the RBM file held in `data`.

    level is the compression level, 1 (fastest) to 12 (smallest); the default, DEFAULT_PNG_LEVEL
    (8), is rbm2bmp's.
    The file is the one `rbm2bmp -f png` writes.

    >>> pathlib.Path("photo.png").write_bytes(rbm.to_png(pathlib.Path("photo.rbm").read_bytes()))

    Raises rbm.Error for a short header, a picture without pixels (a PNG file needs one), a
    level out of range or a picture of more than max_pixels pixels.
    """
    return _rbm.to_png(data, level, max_pixels=max_pixels)


def to_bmp(data: BytesLike, *, max_pixels: Optional[int] = DEFAULT_MAX_PIXELS) -> bytes:
    """The bytes of the 24-bit BMP file of the RBM file held in `data`, as rbm2bmp writes it.

    >>> bmp = rbm.to_bmp(data)
    >>> bmp[:2], int.from_bytes(bmp[2:6], "little") == len(bmp)
    (b'BM', True)

    Raises rbm.Error for a short header or a picture of more than max_pixels pixels.
    """
    return _rbm.to_bmp(data, max_pixels=max_pixels)


if importlib.util.find_spec("PIL") is not None:
    from . import RbmImagePlugin  # noqa: F401,E402 - registers the format with Pillow
