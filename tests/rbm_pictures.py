"""RBM test pictures for the integrations' tests, with the pixels they must decode to.

Pictures are made by the project's test encoder (RBM_ENCODE names it) from pixels the tests chose,
or written here with literal tokens alone, whose every cut keeps exactly the whole pixels before
it. Pixels are RGB, top row first, as viewers hold them.
"""
import os
import random
import subprocess
import tempfile

HEADER_BYTES = 10


def header(width, height, unused=b"\x00" * 6):
    return unused + width.to_bytes(2, "little") + height.to_bytes(2, "little")


def pattern(width, height, seed=0):
    """Bands of one colour, a gradient and noise: the encoder finds copies and literals in it."""
    rng = random.Random(seed)
    out = bytearray()
    for y in range(height):
        for x in range(width):
            if (x // 5 + y // 3) % 3 == 0:
                out += bytes((200, 40, (y * 7) % 256))
            elif rng.random() < 0.3:
                out += bytes(rng.randrange(256) for _ in range(3))
            else:
                out += bytes(((x * 13) % 256, (y * 17) % 256, (x + y) % 256))
    return bytes(out)


def encode(width, height, rgb):
    """The RBM file of `rgb`, from the test encoder."""
    with tempfile.TemporaryDirectory() as folder:
        ppm = os.path.join(folder, "in.ppm")
        rbm = os.path.join(folder, "out.rbm")
        with open(ppm, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (width, height) + rgb)
        subprocess.run([os.environ["RBM_ENCODE"], ppm, rbm], check=True)
        with open(rbm, "rb") as f:
            return f.read()


def stream_order(width, height, rgb):
    """The pixels as the stream holds them: blue, green, red, bottom row first."""
    rows = [rgb[y * width * 3:(y + 1) * width * 3] for y in range(height)]
    out = bytearray()
    for row in reversed(rows):
        for x in range(0, len(row), 3):
            out += bytes((row[x + 2], row[x + 1], row[x]))
    return bytes(out)


def literal_file(width, height, rgb):
    """An RBM file of literal tokens only: a flag byte 00, then eight pixels of three bytes."""
    pixels = stream_order(width, height, rgb)
    stream = bytearray()
    for group in range(0, len(pixels), 24):
        stream += b"\x00" + pixels[group:group + 24]
    return header(width, height) + bytes(stream)


def literal_pixels_kept(file_bytes):
    """How many whole pixels a cut literal_file() still holds: a token cut short is dropped."""
    stream = max(0, file_bytes - HEADER_BYTES)
    groups, rest = divmod(stream, 25)
    return groups * 8 + (max(0, rest - 1) // 3)


def black_after(width, height, rgb, pixels_kept):
    """`rgb` with only its first `pixels_kept` pixels in stream order kept, the rest black."""
    out = bytearray(len(rgb))
    for index in range(pixels_kept):
        row_from_bottom, x = divmod(index, width)
        at = ((height - 1 - row_from_bottom) * width + x) * 3
        out[at:at + 3] = rgb[at:at + 3]
    return bytes(out)
