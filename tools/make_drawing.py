#!/usr/bin/python3
"""Writes a drawn picture (text, flat colours, thin lines) as an uncompressed 24-bit TGA.

    tools/make_drawing.py OUT.TGA [WIDTH HEIGHT]

The picture (default 640 x 480) is what a screenshot of a slide looks like: a title bar, lines of
text in several sizes and colours, flat panels, a bar chart, a grid of one-pixel lines and a few
outlined shapes. Text is anti-aliased with DejaVu Sans from Debian's fonts-dejavu-core, or Pillow's
built-in bitmap font when that is missing. The same arguments and fonts always give the same bytes.
"""
import os
import sys

from PIL import Image, ImageDraw, ImageFont

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_photo import tga_bytes  # noqa: E402

FONT_FOLDER = "/usr/share/fonts/truetype/dejavu"
INK = (20, 24, 32)
PAPER = (250, 250, 246)
BAR_COLOURS = [(214, 39, 40), (44, 160, 44), (31, 119, 180), (255, 127, 14), (148, 103, 189)]


def font(name, size):
    path = os.path.join(FONT_FOLDER, name)
    if os.path.exists(path):
        return ImageFont.truetype(path, size)
    return ImageFont.load_default()


def draw_text_block(draw, left, top, scale):
    lines = [
        ("DejaVuSans-Bold.ttf", 18, INK, "Quarterly figures"),
        ("DejaVuSans.ttf", 14, INK, "Blocks of flat colour keep their edges;"),
        ("DejaVuSans.ttf", 12, (90, 90, 90), "anti-aliased text has many shades of grey."),
        ("DejaVuSans.ttf", 11, (200, 30, 30), "Red on paper, small: 0123456789"),
        ("DejaVuSansMono.ttf", 11, (20, 90, 160), "mono  x = 2..8  y = 2, 4, 8, 16"),
        ("DejaVuSerif.ttf", 16, INK, "Serif text, 16 px: Hamburgefonstiv"),
    ]
    y = top
    for name, size, colour, text in lines:
        draw.text((left, y), text, font=font(name, max(6, round(size * scale))), fill=colour)
        y += round(size * scale * 1.6)


def draw_bar_chart(draw, box):
    left, top, right, bottom = box
    draw.rectangle(box, fill=(255, 255, 255), outline=INK)
    heights = [0.35, 0.8, 0.55, 0.95, 0.2]
    width = (right - left) // (2 * len(heights) + 1)
    for i, (height, colour) in enumerate(zip(heights, BAR_COLOURS)):
        x0 = left + width * (2 * i + 1)
        y0 = bottom - 1 - round((bottom - top - 2) * height)
        draw.rectangle((x0, y0, x0 + width - 1, bottom - 1), fill=colour)


def draw_grid(draw, box, step):
    left, top, right, bottom = box
    draw.rectangle(box, fill=(232, 240, 255))
    for x in range(left, right + 1, step):
        draw.line((x, top, x, bottom), fill=(60, 80, 140))
    for y in range(top, bottom + 1, step):
        draw.line((left, y, right, y), fill=(60, 80, 140))


def drawing(width, height):
    picture = Image.new("RGB", (width, height), PAPER)
    draw = ImageDraw.Draw(picture)
    scale = min(width / 640, height / 480)
    bar = max(8, round(48 * scale))
    draw.rectangle((0, 0, width - 1, bar - 1), fill=(31, 58, 110))
    draw.text((round(12 * scale), round(10 * scale)), "ZUB drawing test card",
              font=font("DejaVuSans-Bold.ttf", max(6, round(24 * scale))), fill=(255, 255, 255))
    draw_text_block(draw, round(16 * scale), bar + round(12 * scale), scale)
    draw_bar_chart(draw, (round(360 * scale), bar + round(16 * scale), width - round(16 * scale),
                          round(300 * scale)))
    draw_grid(draw, (round(16 * scale), round(320 * scale), round(300 * scale), height - round(16 * scale)),
              max(2, round(12 * scale)))
    draw.ellipse((round(330 * scale), round(330 * scale), round(450 * scale), round(450 * scale)),
                 fill=(255, 210, 0), outline=INK, width=max(1, round(3 * scale)))
    draw.polygon([(round(470 * scale), round(450 * scale)), (round(620 * scale), round(450 * scale)),
                  (round(545 * scale), round(320 * scale))], fill=(0, 150, 136), outline=INK)
    return picture


def main(argv):
    if len(argv) not in (2, 4):
        sys.exit("usage: make_drawing.py OUT.TGA [WIDTH HEIGHT]")
    width, height = (int(argv[2]), int(argv[3])) if len(argv) == 4 else (640, 480)
    if not (1 <= width <= 2048 and 1 <= height <= 2048):
        sys.exit("make_drawing.py: WIDTH and HEIGHT must be 1 to 2048")
    with open(argv[1], "wb") as out:
        out.write(tga_bytes(drawing(width, height)))


if __name__ == "__main__":
    main(sys.argv)
