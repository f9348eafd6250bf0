"""Draws the programs' icon, rbmconv.ico: a framed picture (a sun over hills) with a small arrow,
"a picture converted", at the sizes Explorer shows (16 to 256 pixels). The same bytes every time.

  make_icon.py OUTPUT.ico
"""
import sys

from PIL import Image, ImageDraw

SIZES = [16, 24, 32, 48, 64, 128, 256]


def draw(size: int) -> Image.Image:
    scale = size / 256
    image = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    pen = ImageDraw.Draw(image)

    def box(left, top, right, bottom):
        return [round(left * scale), round(top * scale), round(right * scale) - 1,
                round(bottom * scale) - 1]

    pen.rectangle(box(8, 24, 248, 232), fill=(64, 64, 72, 255))      # the frame
    pen.rectangle(box(24, 40, 232, 216), fill=(120, 190, 240, 255))  # the sky
    pen.ellipse(box(150, 64, 206, 120), fill=(255, 208, 64, 255))    # the sun
    pen.polygon([(24 * scale, 216 * scale), (96 * scale, 120 * scale), (150 * scale, 180 * scale),
                 (190 * scale, 140 * scale), (232 * scale, 190 * scale), (232 * scale, 216 * scale)],
                fill=(60, 150, 70, 255))                                # the hills
    # The arrow in the lower right corner, on a white disc.
    pen.ellipse(box(148, 148, 256, 256), fill=(255, 255, 255, 255))
    pen.polygon([(170 * scale, 192 * scale), (206 * scale, 192 * scale), (206 * scale, 172 * scale),
                 (240 * scale, 202 * scale), (206 * scale, 232 * scale), (206 * scale, 212 * scale),
                 (170 * scale, 212 * scale)], fill=(200, 40, 40, 255))
    return image


def main() -> None:
    images = [draw(size) for size in SIZES]
    images[-1].save(sys.argv[1], format="ICO", sizes=[(s, s) for s in SIZES],
                    append_images=images[:-1])


if __name__ == "__main__":
    main()
