#!/usr/bin/python3
"""Writes a photograph as an uncompressed 24-bit TGA, for benchmarks and tests.

    tools/make_photo.py OUT.TGA [SIDE] [NAME]

NAME is one of the colour photographs that Debian's python3-skimage ships (default astronaut),
scaled to SIDE x SIDE (default 2048) with Pillow's LANCZOS filter. The file is bottom-up with
descriptor byte 0, the layout zub reads fastest. The same arguments always give the same bytes.
"""
import os
import struct
import sys

from PIL import Image
import skimage.data


def photo(name, side):
    picture = Image.open(os.path.join(skimage.data.data_dir, name + ".png")).convert("RGB")
    return picture.resize((side, side), Image.LANCZOS)


def tga_bytes(picture):
    width, height = picture.size
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 24, 0)
    # Bottom-up rows of B, G, R.
    rows = picture.transpose(Image.FLIP_TOP_BOTTOM).tobytes("raw", "BGR")
    return header + rows


def main(argv):
    if len(argv) < 2 or len(argv) > 4:
        sys.exit("usage: make_photo.py OUT.TGA [SIDE] [NAME]")
    side = int(argv[2]) if len(argv) > 2 else 2048
    name = argv[3] if len(argv) > 3 else "astronaut"
    if not 1 <= side <= 2048:
        sys.exit("make_photo.py: SIDE must be 1 to 2048")
    with open(argv[1], "wb") as out:
        out.write(tga_bytes(photo(name, side)))


if __name__ == "__main__":
    main(sys.argv)
