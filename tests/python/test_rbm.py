"""The package rbm itself: decode, open and read_size on pictures with known pixels."""
import ast
import io
import os
import pathlib
import re
import subprocess

import pytest
from PIL import Image

import rbm
import rbm_pictures as pictures


@pytest.mark.parametrize("width,height", [(1, 1), (2, 3), (3, 2), (5, 7), (64, 48), (33, 1)])
def test_decode_gives_rgb_top_row_first(width, height):
    rgb = pictures.pattern(width, height, seed=width + height)
    decoded = rbm.decode(pictures.encode(width, height, rgb))
    assert decoded == (width, height, rgb)
    assert (decoded.width, decoded.height, decoded.pixels) == (width, height, rgb)
    assert type(decoded.pixels) is bytes


@pytest.mark.parametrize("kind", [bytes, bytearray, memoryview, lambda b: memoryview(b)[0:]])
def test_decode_takes_any_bytes_like_object(kind):
    rgb = pictures.pattern(3, 3)
    assert rbm.decode(kind(pictures.encode(3, 3, rgb))).pixels == rgb


def test_decode_refuses_what_is_not_bytes():
    for value in ["0123456789ab", 12, None]:
        with pytest.raises(TypeError):
            rbm.decode(value)


@pytest.mark.parametrize("cut", [10, 11, 12, 13, 14, 35, 36, 61])
def test_truncated_stream_leaves_the_rest_black(cut):
    rgb = pictures.pattern(5, 3, seed=cut)
    data = pictures.literal_file(5, 3, rgb)[:cut]
    expected = pictures.black_after(5, 3, rgb, pictures.literal_pixels_kept(cut))
    assert rbm.decode(data) == (5, 3, expected)


def test_short_header_raises_error():
    for size in range(10):
        with pytest.raises(rbm.Error, match="shorter than the 10-byte RBM header"):
            rbm.decode(b"\x01" * size)
    assert issubclass(rbm.Error, ValueError)
    assert repr(rbm.Error("x")).startswith("Error(")


def test_picture_without_pixels():
    assert rbm.decode(pictures.header(0, 5) + b"\x00\x01\x02\x03") == (0, 5, b"")
    assert rbm.decode(pictures.header(7, 0)) == (7, 0, b"")


def test_read_size_needs_only_the_header():
    assert rbm.read_size(pictures.header(640, 480)) == (640, 480)
    assert rbm.read_size(pictures.header(65535, 1) + b"\xff" * 5) == (65535, 1)
    with pytest.raises(rbm.Error):
        rbm.read_size(b"\x00" * 9)


def test_open_takes_a_path_or_a_file_object(tmp_path):
    rgb = pictures.pattern(9, 4)
    path = tmp_path / "picture.rbm"
    path.write_bytes(pictures.encode(9, 4, rgb))
    assert rbm.open(str(path)) == (9, 4, rgb)
    assert rbm.open(pathlib.Path(path)) == (9, 4, rgb)
    with open(path, "rb") as f:
        assert rbm.open(f) == (9, 4, rgb)
    assert rbm.open(io.BytesIO(path.read_bytes())) == (9, 4, rgb)
    with pytest.raises(FileNotFoundError):
        rbm.open(tmp_path / "missing.rbm")


def test_version():
    assert re.fullmatch(r"\d+\.\d+\.\d+", rbm.__version__)


def rbm2bmp(*arguments, data):
    """rbm2bmp's output for the RBM file `data`, written to standard output."""
    return subprocess.run([os.environ["RBM2BMP"], *arguments, "-c", "/dev/stdin"], input=data,
                          stdout=subprocess.PIPE, check=True).stdout


# Widths 1 to 4 pad their BMP rows by 1, 2, 3 and 0 bytes.
SIZES = [(1, 1), (2, 3), (3, 2), (4, 5), (33, 7), (64, 48)]


@pytest.mark.parametrize("width,height", SIZES)
def test_to_bmp_is_rbm2bmps_file(width, height):
    data = pictures.encode(width, height, pictures.pattern(width, height, seed=width))
    assert rbm.to_bmp(data) == rbm2bmp(data=data)
    assert rbm.to_bmp(bytearray(data)) == rbm2bmp(data=data)


@pytest.mark.parametrize("width,height", SIZES)
def test_to_png_is_rbm2bmps_file_and_keeps_the_pixels(width, height):
    rgb = pictures.pattern(width, height, seed=height)
    data = pictures.encode(width, height, rgb)
    png = rbm.to_png(data)
    assert png == rbm2bmp("-f", "png", data=data)
    # A picture of 256 colours or fewer is a palette file, as ImageMagick writes one.
    colours = len({rgb[i:i + 3] for i in range(0, len(rgb), 3)})
    with Image.open(io.BytesIO(png)) as image:
        mode = "P" if colours <= 256 else "RGB"
        assert (image.format, image.mode, image.size) == ("PNG", mode, (width, height))
        assert image.convert("RGB").tobytes() == rgb


@pytest.mark.parametrize("level", [1, 2, 12])
def test_png_levels(level):
    rgb = pictures.pattern(40, 30)
    data = pictures.encode(40, 30, rgb)
    png = rbm.to_png(data, level)
    assert png == rbm.to_png(data, level=level) == rbm2bmp("-f", "png", "--level", str(level),
                                                              data=data)
    with Image.open(io.BytesIO(png)) as image:
        assert image.convert("RGB").tobytes() == rgb


def test_writers_refuse_what_their_format_cannot_hold():
    for level in [0, 13, -1]:
        with pytest.raises(rbm.Error, match=f"PNG level {level} is not one of 1 to 12"):
            rbm.to_png(pictures.encode(2, 2, bytes(12)), level)
    with pytest.raises(rbm.Error, match=r"has no pixels \(0 x 5\); a PNG file needs at least one"):
        rbm.to_png(pictures.header(0, 5))
    assert rbm.to_bmp(pictures.header(0, 5)) == rbm2bmp(data=pictures.header(0, 5))
    for function in [rbm.to_png, rbm.to_bmp]:
        with pytest.raises(rbm.Error, match="shorter than the 10-byte RBM header"):
            function(b"\x00" * 9)


# A 10-byte file that declares 65535 x 65535 pixels, 12.9 GB of them.
BOMB = pictures.header(65535, 65535)


@pytest.mark.parametrize("function", [rbm.decode, rbm.to_png, rbm.to_bmp, rbm.open])
def test_a_header_beyond_the_budget_is_refused_before_anything_is_allocated(function):
    data = io.BytesIO(BOMB) if function is rbm.open else BOMB
    refusal = r"image too large for the memory budget \(65535 x 65535 pixels; max_pixels is 89478485\)"
    with pytest.raises(rbm.Error, match=refusal):
        function(data)
    assert rbm.DEFAULT_MAX_PIXELS == 89_478_485  # Pillow's Image.MAX_IMAGE_PIXELS


def test_max_pixels_sets_the_budget():
    rgb = pictures.pattern(8, 6)
    data = pictures.encode(8, 6, rgb)
    for function in [rbm.decode, rbm.to_png, rbm.to_bmp]:
        with pytest.raises(rbm.Error, match=r"too large for the memory budget \(8 x 6 pixels; max_pixels is 47\)"):
            function(data, max_pixels=47)
        function(data, max_pixels=48)
    assert rbm.decode(data, max_pixels=None).pixels == rgb
    assert rbm.open(io.BytesIO(data), max_pixels=48).pixels == rgb


def test_the_stubs_name_what_the_module_has():
    from rbm import _rbm
    stub = ast.parse((pathlib.Path(rbm.__file__).parent / "_rbm.pyi").read_text())
    named = {node.name for node in stub.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    named |= {node.target.id for node in stub.body if isinstance(node, ast.AnnAssign)}
    named.discard("BytesLike")
    assert named == {name for name in dir(_rbm) if not name.startswith("_")}
    assert (pathlib.Path(rbm.__file__).parent / "py.typed").exists()
