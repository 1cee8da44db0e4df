#!/usr/bin/python3
"""Measures what every block size and colour count does to pictures, beside baseline JPEG.

    tools/quality.py [--build DIR | --zub ZUB --unzub UNZUB] [--out DIR] SOURCE...

SOURCE is photo:NAME (a colour photograph that python3-skimage ships, at its own size),
photo:NAME:SIDE (one of its PNG photographs scaled to SIDE x SIDE by tools/make_photo.py),
drawing or drawing:WxH (tools/make_drawing.py's picture of text and flat colours), or a picture
file Pillow opens.

Each picture is coded by the build's zub at every x (2 to 8) and y (2, 4, 8, 16) and decoded by its
unzub; each picture is also coded by cjpeg -baseline and decoded by djpeg over a range of qualities,
with 4:2:0 and 4:4:4 chroma. For every picture LABEL the folder OUT (default docs/quality) gets
LABEL.md (the tables), LABEL_plot.png (PSNR and SSIM against bits per pixel) and LABEL_sheet.png
(crops next to the source); summary.md sets the pictures side by side.

zub codes the bottom-left (width div x) * x by (height div x) * x corner and unzub writes just that
corner, so every figure of a setting is taken over its own coded area. Sizes are stream bytes; bits
per pixel count the coded pixels; the ratio is the source's uncompressed TGA size over the stream.
"""
import argparse
import math
import os
import subprocess
import sys
import tempfile

import numpy
from PIL import Image
import skimage.data
from skimage.metrics import structural_similarity

TOOLS = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, TOOLS)
from make_drawing import drawing  # noqa: E402
from make_photo import photo, tga_bytes  # noqa: E402
import quality_figures  # noqa: E402
import quality_tables  # noqa: E402

BLOCK_SIZES = range(2, 9)
COLOUR_COUNTS = (2, 4, 8, 16)
SETTINGS = [(x, y) for x in BLOCK_SIZES for y in COLOUR_COUNTS]
JPEG_QUALITIES = (5, 10, 15, 20, 30, 40, 50, 60, 70, 80, 85, 90, 93, 95, 97, 98, 99, 100)
JPEG_SAMPLINGS = {"4:2:0": [], "4:4:4": ["-sample", "1x1"]}
TGA_HEADER_SIZE = 18
# The smallest side SSIM's 7 x 7 window can slide over at the largest block.
SMALLEST_SIDE = 16


def load_source(spec):
    """(label, RGB picture) for a SOURCE argument."""
    kind, _, rest = spec.partition(":")
    if kind == "photo" and rest:
        name, _, side = rest.partition(":")
        if not hasattr(skimage.data, name):
            sys.exit("quality.py: skimage.data has no picture %s" % name)
        if side:
            if not os.path.exists(os.path.join(skimage.data.data_dir, name + ".png")):
                sys.exit("quality.py: make_photo.py scales the PNG photographs only, not %s" % name)
            return "%s_%s" % (name, side), photo(name, int(side))
        return name, Image.fromarray(getattr(skimage.data, name)()).convert("RGB")
    if kind == "drawing":
        width, _, height = rest.partition("x")
        size = (int(width), int(height)) if rest else (640, 480)
        return "drawing" if not rest else "drawing_%dx%d" % size, drawing(*size)
    return os.path.splitext(os.path.basename(spec))[0], Image.open(spec).convert("RGB")


def coded_area(pixels, x):
    """The rows and columns zub codes at block size x: its bottom rows and first columns."""
    height, width = pixels.shape[:2]
    return pixels[height - height // x * x:, :width // x * x]


def run(command, folder):
    done = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    if done.returncode != 0:
        sys.exit("quality.py: %s ended with status %d:\n%s" %
                 (" ".join(command), done.returncode, done.stdout.decode(errors="replace")))


def read_pixels(path):
    with Image.open(path) as picture:
        return numpy.asarray(picture.convert("RGB"))


def measures(reference, decoded, size):
    error = reference.astype(numpy.float64) - decoded.astype(numpy.float64)
    mse = float(numpy.mean(error * error))
    pixels = reference.shape[0] * reference.shape[1]
    return {
        "bytes": size,
        "bpp": 8.0 * size / pixels,
        "psnr": math.inf if mse == 0 else 10.0 * math.log10(255.0 ** 2 / mse),
        "ssim": float(structural_similarity(reference, decoded, channel_axis=2, data_range=255)),
        # Mean of all three components of the decoded area less that of the source.
        "mean_change": float(numpy.mean(-error)),
    }


def code_zub(tools, folder, pixels, x, y):
    """The figures of one setting and the decoded coded area."""
    stem = "X%dY%d" % (x, y)
    with open(os.path.join(folder, stem + ".TGA"), "wb") as out:
        out.write(tga_bytes(Image.fromarray(pixels)))
    run([tools.zub, stem + ".TGA", str(x), str(y)], folder)
    size = os.path.getsize(os.path.join(folder, stem + ".ZUB"))
    run([tools.unzub, stem + ".ZUB"], folder)  # writes the decoded picture over X?Y?.TGA
    decoded = read_pixels(os.path.join(folder, stem + ".TGA"))
    reference = coded_area(pixels, x)
    if decoded.shape != reference.shape:
        sys.exit("quality.py: unzub wrote %s for a coded area of %s" % (decoded.shape, reference.shape))
    row = measures(reference, decoded, size)
    row.update(x=x, y=y)
    return row, decoded


def code_jpeg(folder, pixels, sampling, quality):
    source, stream, decoded = (os.path.join(folder, "jpeg." + e) for e in ("ppm", "jpg", "out.ppm"))
    Image.fromarray(pixels).save(source)
    run(["cjpeg", "-baseline", "-quality", str(quality)] + JPEG_SAMPLINGS[sampling] + ["-outfile", stream, source],
        folder)
    run(["djpeg", "-ppm", "-outfile", decoded, stream], folder)
    row = measures(pixels, read_pixels(decoded), os.path.getsize(stream))
    row.update(quality=quality)
    return row


def measure_picture(tools, folder, label, picture):
    """Everything the tables and figures of one picture need."""
    pixels = numpy.asarray(picture)
    height, width = pixels.shape[:2]
    if min(width, height) < SMALLEST_SIDE:
        sys.exit("quality.py: %s is %d x %d; it needs %d pixels a side" % (label, width, height, SMALLEST_SIDE))
    rows, decoded = [], []
    for x, y in SETTINGS:
        row, coded = code_zub(tools, folder, pixels, x, y)
        rows.append(row)
        decoded.append(coded)
    crop = quality_figures.choose_crop(pixels, decoded)
    crops = {s: quality_figures.cut_crop(d, height, crop) for s, d in zip(SETTINGS, decoded)}
    jpeg = {s: [code_jpeg(folder, pixels, s, q) for q in JPEG_QUALITIES] for s in JPEG_SAMPLINGS}
    return {
        "label": label,
        "width": width,
        "height": height,
        "tga_bytes": TGA_HEADER_SIZE + 3 * width * height,
        "rows": rows,
        "jpeg": jpeg,
        "source_crop": quality_figures.cut_crop(pixels, height, crop),
        "crop": crop,
        "crops": crops,
        "thumbnail": picture,
    }


def find_tools(arguments):
    build = arguments.build or os.path.join(os.path.dirname(TOOLS), "build")
    arguments.zub = os.path.abspath(arguments.zub or os.path.join(build, "zub"))
    arguments.unzub = os.path.abspath(arguments.unzub or os.path.join(build, "unzub"))
    for program in (arguments.zub, arguments.unzub):
        if not os.access(program, os.X_OK):
            sys.exit("quality.py: no program %s (build first, or give --build, --zub and --unzub)" % program)
    return arguments


def main(argv):
    parser = argparse.ArgumentParser(description="ZUB's quality at every setting, beside baseline JPEG.")
    parser.add_argument("--build", help="the build folder holding zub and unzub (default: build)")
    parser.add_argument("--zub")
    parser.add_argument("--unzub")
    parser.add_argument("--out", default=os.path.join(os.path.dirname(TOOLS), "docs", "quality"))
    parser.add_argument("sources", nargs="+", metavar="SOURCE")
    tools = find_tools(parser.parse_args(argv))
    os.environ.setdefault("ZUB_THREADS", "4")
    os.makedirs(tools.out, exist_ok=True)
    pictures = []
    for spec in tools.sources:
        label, picture = load_source(spec)
        with tempfile.TemporaryDirectory(prefix="zub-quality-") as folder:
            result = measure_picture(tools, folder, label, picture)
        quality_tables.mark_front(result["rows"])
        quality_tables.write_picture_tables(os.path.join(tools.out, label + ".md"), result)
        quality_figures.write_plot(os.path.join(tools.out, label + "_plot.png"), result)
        quality_figures.write_sheet(os.path.join(tools.out, label + "_sheet.png"), result)
        pictures.append(result)
        print("%s: %d x %d done" % (label, result["width"], result["height"]))
    quality_tables.write_summary(os.path.join(tools.out, "summary.md"), pictures)


if __name__ == "__main__":
    main(sys.argv[1:])
