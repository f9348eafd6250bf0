"""The package rbm itself: decode, open and read_size on pictures with known pixels."""
import io
import pathlib
import re

import pytest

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
