"""The MIME type from image-x-rbm.xml, in a MIME database that update-mime-database made in the
build tree, as Gio and `gio info` see it through XDG_DATA_DIRS."""
import os
import subprocess

from gi.repository import Gio

import rbm_pictures as pictures


def test_content_type_guess_by_name():
    data = pictures.header(4, 4) + b"\x00" * 40
    for name in ["photo.rbm", "PHOTO.RBM"]:
        content_type, _uncertain = Gio.content_type_guess(name, data)
        assert content_type == "image/x-rbm", name
    assert Gio.content_type_guess("photo.bmp", data)[0] != "image/x-rbm"


def test_type_is_an_image_with_comments_and_icon():
    assert Gio.content_type_get_generic_icon_name("image/x-rbm") == "image-x-generic"
    assert Gio.content_type_get_description("image/x-rbm") == "RBM image"


def test_japanese_comment():
    """In a process of its own: Gio picks the language once."""
    program = "from gi.repository import Gio; print(Gio.content_type_get_description('image/x-rbm'))"
    description = subprocess.run(["/usr/bin/python3", "-c", program],
                                 env={**os.environ, "LANGUAGE": "ja"},
                                 capture_output=True, text=True, check=True).stdout.strip()
    assert description == "RBM 画像"


def test_gio_info_tells_the_type(tmp_path):
    path = tmp_path / "picture.rbm"
    path.write_bytes(pictures.header(2, 2) + b"\x00" * 13)
    info = subprocess.run(["gio", "info", "-a", "standard::content-type", str(path)],
                          capture_output=True, text=True, check=True).stdout
    assert "standard::content-type: image/x-rbm" in info
