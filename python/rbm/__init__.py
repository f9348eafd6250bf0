"""RBM pictures, the compressed 24-bit format of モスリナータ (files named *.rbm).

    import rbm
    width, height, pixels = rbm.open("photo.rbm")  # pixels: RGB bytes, top row first
    picture = rbm.decode(data)                     # from bytes, bytearray, memoryview...
    width, height = rbm.read_size(data[:10])

Any bytes of 10 or more decode: a stream that ends early leaves the rest of the picture black.
Fewer raise rbm.Error, a ValueError.

Importing rbm also registers the format with Pillow, when Pillow is there:

    from PIL import Image
    Image.open("photo.rbm").save("photo.png")
    Image.open(file_object, formats=["RBM"])
"""
import builtins
import collections
import importlib.util
import os

from ._rbm import Error, read_size
from ._rbm import decode as _decode
from ._rbm import version as _version

__version__ = _version()
__all__ = ["Error", "Picture", "decode", "open", "read_size"]

Picture = collections.namedtuple("Picture", "width height pixels")
Picture.__doc__ = "A decoded RBM picture: pixels are width * height RGB triples, top row first."


def decode(data):
    """Decodes a whole RBM file held in `data` (any bytes-like object) into a Picture."""
    return Picture(*_decode(data))


def open(file):  # noqa: A001 - named as Image.open and tarfile.open are
    """Reads and decodes an RBM file: a path, or a binary file object read from where it stands."""
    if hasattr(file, "read"):
        return decode(file.read())
    with builtins.open(os.fspath(file), "rb") as f:
        return decode(f.read())


if importlib.util.find_spec("PIL") is not None:
    from . import RbmImagePlugin  # noqa: F401,E402 - registers the format with Pillow
