"""The Pillow plugin that `import rbm` registers."""
import io

import numpy
import pytest
from PIL import Image, UnidentifiedImageError

import rbm  # noqa: F401 - registers the plugin
import rbm_pictures as pictures


def write(tmp_path, data, name="picture.rbm"):
    path = tmp_path / name
    path.write_bytes(data)
    return path


@pytest.mark.parametrize("width,height", [(1, 1), (5, 7), (64, 48), (1, 33)])
def test_open_by_name_gives_an_rgb_image(tmp_path, width, height):
    rgb = pictures.pattern(width, height, seed=width * height)
    with Image.open(write(tmp_path, pictures.encode(width, height, rgb))) as image:
        assert (image.format, image.mode, image.size) == ("RBM", "RGB", (width, height))
        assert image.tobytes() == rgb


def test_open_a_file_object_with_the_format_named():
    rgb = pictures.pattern(6, 2)
    data = pictures.encode(6, 2, rgb)
    with Image.open(io.BytesIO(data), formats=["RBM"]) as image:
        assert image.tobytes() == rgb
    with Image.open(io.BytesIO(data)) as image:
        assert image.format == "RBM"


def test_numpy_through_pillow(tmp_path):
    rgb = pictures.pattern(7, 3)
    with Image.open(write(tmp_path, pictures.encode(7, 3, rgb))) as image:
        array = numpy.asarray(image)
    assert array.shape == (3, 7, 3) and array.dtype == numpy.uint8
    assert array.tobytes() == rgb


def test_truncated_file_leaves_the_rest_black(tmp_path):
    rgb = pictures.pattern(5, 3)
    data = pictures.literal_file(5, 3, rgb)[:40]
    with Image.open(write(tmp_path, data)) as image:
        assert image.tobytes() == pictures.black_after(5, 3, rgb, pictures.literal_pixels_kept(40))


def test_saved_as_png_keeps_the_pixels(tmp_path):
    rgb = pictures.pattern(11, 5)
    with Image.open(write(tmp_path, pictures.encode(11, 5, rgb))) as image:
        image.save(tmp_path / "picture.png")
    with Image.open(tmp_path / "picture.png") as png:
        assert png.convert("RGB").tobytes() == rgb


@pytest.mark.parametrize(
    "data",
    [b"\x00" * 9, pictures.header(0, 4) + b"\x00" * 20, pictures.header(4, 0) + b"\x00" * 20],
    ids=["short header", "no width", "no height"],
)
def test_implausible_headers_are_not_rbm(data):
    with pytest.raises(UnidentifiedImageError):
        Image.open(io.BytesIO(data), formats=["RBM"])


def test_other_formats_keep_their_magic_numbers():
    """A JPEG file's bytes 6 to 9 ("JFIF") read as a plausible RBM header."""
    for format_name in ["JPEG", "PNG", "BMP", "GIF", "TIFF"]:
        encoded = io.BytesIO()
        Image.new("RGB", (4, 4), (10, 20, 30)).save(encoded, format_name)
        encoded.seek(0)
        with Image.open(encoded) as image:
            assert image.format == format_name


def test_a_file_of_any_name_opens_by_its_content(tmp_path):
    rgb = pictures.pattern(9, 5)
    path = write(tmp_path, pictures.encode(9, 5, rgb), name="picture.dat")
    with Image.open(path, formats=["RBM"]) as image:
        assert image.tobytes() == rgb
    with Image.open(str(path)) as image:
        assert image.format == "RBM"
    with open(path, "rb") as f, Image.open(f) as image:
        assert image.tobytes() == rgb


# Each would be a picture by its header alone: bytes 6 to 9 of a PDF file make 13358 x 9482.
HOSTILE = {
    "pdf": b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n",
    "shell script": b"#!/bin/sh\nset -e\nfor f in *.rbm; do rbm2bmp \"$f\"; done\n",
    "python": b"import sys\n\nprint(sys.argv[1:])\n",
    "csv": b"name,width,height\nphoto.rbm,640,480\nsky.rbm,1024,768\n",
}


@pytest.mark.parametrize("data", HOSTILE.values(), ids=HOSTILE.keys())
def test_other_files_stay_unidentified(tmp_path, data):
    assert 0 not in rbm.read_size(data)
    with pytest.raises(UnidentifiedImageError):
        Image.open(io.BytesIO(data))
    with pytest.raises(UnidentifiedImageError):
        Image.open(write(tmp_path, data, name="file.dat"), formats=["RBM"])


def test_text_long_enough_for_its_header_stays_unidentified():
    """78 million pixels ask for 10.4 MB of stream: here its text reads as copies from nowhere."""
    script = b"#!/bin/sh\n" + b"echo 'converting the archive, one folder at a time'\n" * 210_000
    assert rbm.read_size(script) == (29487, 2664)
    with pytest.raises(UnidentifiedImageError):
        Image.open(io.BytesIO(script))
    source = pictures.header(64, 48) + b"def main():\n    return 0\n" * 100
    with pytest.raises(UnidentifiedImageError):
        Image.open(io.BytesIO(source))


def test_copies_from_before_the_picture_while_it_is_black():
    """Black copied from the black before the picture, as an encoder may copy it, then colour."""
    black_then_colour = pictures.header(8, 8) + b"\xe0" + b"\x0f\x01" * 3 + b"\x10\x20\x30" * 5
    with Image.open(io.BytesIO(black_then_colour)) as image:
        assert image.size == (8, 8)
    colour_then_black = pictures.header(8, 8) + b"\x70" + b"\x10\x20\x30" + b"\x0f\x01" * 3 + \
        b"\x10\x20\x30" * 4
    with pytest.raises(UnidentifiedImageError):
        Image.open(io.BytesIO(colour_then_black))


@pytest.mark.parametrize("data", [pictures.header(64, 48) + b"\x00" * 400,
                                  pictures.header(4, 4) + b"\x00" * 5000],
                         ids=["too short for its size", "far too long"])
def test_a_length_that_does_not_fit_the_picture(data):
    with pytest.raises(UnidentifiedImageError):
        Image.open(io.BytesIO(data))


def test_a_bomb_header_costs_nothing(tmp_path):
    """Pillow's own rule refuses 65535 x 65535 by the name; by content it is no picture at all."""
    bomb = pictures.header(65535, 65535)
    with pytest.raises(Image.DecompressionBombError):
        Image.open(write(tmp_path, bomb))
    with pytest.raises(UnidentifiedImageError):
        Image.open(io.BytesIO(bomb), formats=["RBM"])


def test_mode_set_where_pillow_wants_it():
    """Pillow 10.1 on reads mode from _mode and lets no plugin set it; before, mode was set."""
    from rbm.RbmImagePlugin import RbmImageFile

    class ReadOnlyMode(RbmImageFile):
        _mode = ""

        @property
        def mode(self):
            return self._mode

        @mode.setter
        def mode(self, value):
            if value:  # Pillow 9.4's own constructor clears it before _open
                raise AttributeError("mode is read-only")

    rgb = pictures.pattern(3, 2)
    image = ReadOnlyMode(io.BytesIO(pictures.encode(3, 2, rgb)))
    assert (image.mode, image._mode) == ("RGB", "RGB")
    assert image.tobytes() == rgb


def test_registered_extension_and_mime_type():
    assert Image.registered_extensions()[".rbm"] == "RBM"
    assert Image.MIME["RBM"] == "image/x-rbm"
