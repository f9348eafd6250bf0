"""Pillow plugin for RBM pictures, registered by `import rbm`.

RBM has no magic number: it is known by its name. A file opened by a path is taken for RBM only
when the name ends in .rbm; a file object, which has no name, by the plausibility of its header
(a picture with pixels). Pillow's own formats are tried first, so that their magic numbers win.
"""
from PIL import Image, ImageFile

from . import _rbm

HEADER_BYTES = 10


def _size(header):
    return int.from_bytes(header[6:8], "little"), int.from_bytes(header[8:10], "little")


def _accept(prefix):
    """Pillow shows only the first 16 bytes: enough for the header, not for the stream."""
    return len(prefix) >= HEADER_BYTES and 0 not in _size(prefix)


class RbmImageFile(ImageFile.ImageFile):
    format = "RBM"
    format_description = "RBM image"

    def _open(self):
        if self.filename and not str(self.filename).lower().endswith(".rbm"):
            raise SyntaxError("not named *.rbm")
        header = self.fp.read(HEADER_BYTES)
        if not _accept(header):
            raise SyntaxError("not an RBM picture with pixels")
        self._size = _size(header)
        self.mode = "RGB"
        self.tile = [("rbm", (0, 0) + self.size, 0, None)]


class RbmDecoder(ImageFile.PyDecoder):
    """Decodes the whole file at once, in the compiled module."""

    _pulls_fd = True

    def decode(self, buffer):
        _width, _height, pixels = _rbm.decode(self.fd.read())
        self.set_as_raw(pixels)
        return -1, 0


# After all of Pillow's formats, whose magic numbers are surer than a plausible header.
Image.init()
Image.register_open(RbmImageFile.format, RbmImageFile, _accept)
Image.register_decoder("rbm", RbmDecoder)
Image.register_extension(RbmImageFile.format, ".rbm")
Image.register_mime(RbmImageFile.format, "image/x-rbm")
