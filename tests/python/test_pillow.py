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


def test_a_file_named_otherwise_is_not_taken_for_rbm(tmp_path):
    with pytest.raises(UnidentifiedImageError):
        Image.open(write(tmp_path, pictures.encode(4, 4, b"\x01" * 48), name="picture.dat"))


def test_registered_extension_and_mime_type():
    assert Image.registered_extensions()[".rbm"] == "RBM"
    assert Image.MIME["RBM"] == "image/x-rbm"
