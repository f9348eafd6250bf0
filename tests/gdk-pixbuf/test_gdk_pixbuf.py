"""The loader in GdkPixbuf itself: from a loaders cache made in the build tree (GDK_PIXBUF_MODULE_FILE),
files found by their MIME type in a MIME database made there too (XDG_DATA_DIRS)."""
import os
import random
import subprocess
import sys

import gi
import pytest

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

import rbm_pictures as pictures  # noqa: E402

SIZES = [(1, 1), (2, 3), (3, 2), (5, 7), (7, 5), (64, 48), (33, 1), (1, 33)]


def rgb_of(pixbuf):
    """The pixbuf's pixels, rows joined without their padding."""
    assert (pixbuf.get_n_channels(), pixbuf.get_has_alpha()) == (3, False)
    width, stride, pixels = pixbuf.get_width(), pixbuf.get_rowstride(), pixbuf.get_pixels()
    return b"".join(pixels[y * stride:y * stride + width * 3] for y in range(pixbuf.get_height()))


def write_file(tmp_path, data, name="picture.rbm"):
    path = tmp_path / name
    path.write_bytes(data)
    return str(path)


def load_in_pieces(data, piece_size):
    """Feeds a PixbufLoader `piece_size` bytes at a time; returns the pixbuf and the updated areas."""
    loader = GdkPixbuf.PixbufLoader.new_with_type("rbm")
    areas = []
    loader.connect("area-updated", lambda _loader, x, y, w, h: areas.append((x, y, w, h)))
    try:
        for at in range(0, len(data), piece_size):
            loader.write(data[at:at + piece_size])
    finally:
        loader.close()
    return loader.get_pixbuf(), areas


def test_the_format_is_known_by_its_mime_type_and_extension():
    formats = {f.get_name(): f for f in GdkPixbuf.Pixbuf.get_formats()}
    assert "rbm" in formats, "the loader is not in " + os.environ["GDK_PIXBUF_MODULE_FILE"]
    rbm = formats["rbm"]
    assert rbm.get_mime_types() == ["image/x-rbm"]
    assert rbm.get_extensions() == ["rbm"]
    assert not rbm.is_writable()


@pytest.mark.parametrize("width,height", SIZES)
def test_whole_file_gives_exact_pixels(tmp_path, width, height):
    rgb = pictures.pattern(width, height, seed=width * 100 + height)
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(write_file(tmp_path, pictures.encode(width, height, rgb)))
    assert (pixbuf.get_width(), pixbuf.get_height()) == (width, height)
    assert rgb_of(pixbuf) == rgb


@pytest.mark.parametrize("piece_size", [1, 2, 7, 100, 1 << 20])
@pytest.mark.parametrize("width,height", [(5, 7), (64, 48), (1, 33)])
def test_pieces_give_exact_pixels_and_rows_from_the_bottom_up(width, height, piece_size):
    rgb = pictures.pattern(width, height, seed=piece_size)
    pixbuf, areas = load_in_pieces(pictures.encode(width, height, rgb), piece_size)
    assert rgb_of(pixbuf) == rgb
    # Each update is whole rows, just above the one before, until the top row.
    bottom = height
    for x, y, w, h in areas:
        assert (x, w) == (0, width) and h > 0 and y + h == bottom
        bottom = y
    assert bottom == 0


@pytest.mark.parametrize("cut", [10, 11, 12, 13, 14, 35, 36, 60, 61, 62])
def test_truncated_stream_leaves_the_rest_black(tmp_path, cut):
    width, height = 5, 3
    rgb = pictures.pattern(width, height, seed=cut)
    data = pictures.literal_file(width, height, rgb)[:cut]
    expected = pictures.black_after(width, height, rgb, pictures.literal_pixels_kept(cut))
    assert rgb_of(GdkPixbuf.Pixbuf.new_from_file(write_file(tmp_path, data))) == expected
    assert rgb_of(load_in_pieces(data, 3)[0]) == expected


def test_the_file_info_needs_only_the_header(tmp_path):
    rgb = pictures.pattern(70, 20)
    path = write_file(tmp_path, pictures.encode(70, 20, rgb))
    info, width, height = GdkPixbuf.Pixbuf.get_file_info(path)
    assert (info.get_name(), width, height) == ("rbm", 70, 20)


def test_scaled_load(tmp_path):
    rgb = b"\x10\x80\xf0" * (64 * 32)
    path = write_file(tmp_path, pictures.encode(64, 32, rgb))
    pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_scale(path, 16, 16, True)
    assert (pixbuf.get_width(), pixbuf.get_height()) == (16, 8)
    assert rgb_of(pixbuf) == b"\x10\x80\xf0" * (16 * 8)


@pytest.mark.parametrize(
    "data,message",
    [
        (b"\x00" * 9, "shorter than the 10-byte RBM header"),
        (pictures.header(0, 5) + b"\x00" * 30, "no pixels"),
        (pictures.header(5, 0) + b"\x00" * 30, "no pixels"),
    ],
)
def test_bad_files_give_an_error(tmp_path, data, message):
    with pytest.raises(GLib.Error) as whole:
        GdkPixbuf.Pixbuf.new_from_file(write_file(tmp_path, data))
    assert message in whole.value.message
    with pytest.raises(GLib.Error) as pieces:
        load_in_pieces(data, 4)
    assert message in pieces.value.message
    assert pieces.value.matches(GdkPixbuf.PixbufError.quark(), GdkPixbuf.PixbufError.CORRUPT_IMAGE)


def test_any_bytes_give_a_picture_or_an_error():
    """Headers shorter than 10 bytes, and any stream after a header of a small picture (a large
    one is a valid picture too, only slow to make)."""
    rng = random.Random(7)
    for _ in range(300):
        size = rng.randrange(0, 60)
        data = bytes(rng.randrange(256) for _ in range(size))
        if size >= 10:
            data = pictures.header(rng.randrange(0, 9), rng.randrange(0, 9), data[:6]) + data[10:]
        try:
            pixbuf, _ = load_in_pieces(data, rng.randrange(1, 8))
            assert pixbuf is not None
        except GLib.Error as error:
            assert error.domain == GLib.quark_to_string(GdkPixbuf.PixbufError.quark())


# An address-space limit well below the 12.9 GB that 10 bytes can declare.
UNDER_1_GB = ["prlimit", "--as=1000000000", "--"]


def thumbnail_command(source, output, size=128):
    """The Exec line of rbm.thumbnailer, as a file manager runs it."""
    entry = GLib.KeyFile()
    entry.load_from_file(os.environ["RBM_THUMBNAILER"], GLib.KeyFileFlags.NONE)
    assert entry.get_string_list("Thumbnailer Entry", "MimeType") == ["image/x-rbm"]
    command = GLib.shell_parse_argv(entry.get_string("Thumbnailer Entry", "Exec"))[1]
    substitutions = {"%s": str(size), "%u": Gio.File.new_for_path(source).get_uri(), "%o": output}
    return [substitutions.get(arg, arg) for arg in command]


def test_thumbnailer_entry_makes_a_thumbnail(tmp_path):
    rgb = b"\x20\x90\xd0" * (300 * 200)
    source = write_file(tmp_path, pictures.encode(300, 200, rgb))
    output = str(tmp_path / "thumbnail.png")
    subprocess.run(thumbnail_command(source, output), check=True, timeout=60)
    thumbnail = GdkPixbuf.Pixbuf.new_from_file(output)
    assert max(thumbnail.get_width(), thumbnail.get_height()) == 128
    assert rgb_of(thumbnail)[:3] == b"\x20\x90\xd0"


def test_ten_bytes_declaring_the_largest_picture_cost_no_memory(tmp_path):
    """65535 x 65535 pixels (12.9 GB) from a 10-byte file: the thumbnailer makes a black
    thumbnail straight from the rows, and a full-size load is a clean error, both under 1 GB."""
    source = write_file(tmp_path, pictures.header(65535, 65535))
    output = str(tmp_path / "thumbnail.png")
    subprocess.run(UNDER_1_GB + thumbnail_command(source, output, 256), check=True, timeout=60)
    thumbnail = GdkPixbuf.Pixbuf.new_from_file(output)
    assert (thumbnail.get_width(), thumbnail.get_height()) == (256, 256)
    assert rgb_of(thumbnail) == bytes(256 * 256 * 3)

    full_size = (
        "import gi; gi.require_version('GdkPixbuf', '2.0'); from gi.repository import GdkPixbuf\n"
        "GdkPixbuf.Pixbuf.new_from_file(%r)" % source)
    load = subprocess.run(UNDER_1_GB + [sys.executable, "-c", full_size], capture_output=True,
                          text=True, timeout=60)
    assert load.returncode == 1
    assert "65535 x 65535 pixels: image too large for the memory budget" in load.stderr
