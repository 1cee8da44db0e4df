"""The PNG figures of tools/quality.py: the plot against bits per pixel and the contact sheet."""
import math

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as pyplot  # noqa: E402
import numpy  # noqa: E402
from PIL import Image, ImageDraw  # noqa: E402

from make_drawing import font  # noqa: E402

CROP_SIDE = 96
SHEET_TILE = 192
CAPTION = 34
GAP = 8
Y_COLOURS = {2: "tab:red", 4: "tab:orange", 8: "tab:green", 16: "tab:blue"}
JPEG_STYLES = {"4:2:0": ("0.35", "--"), "4:4:4": ("0.6", ":")}
LABELLED_QUALITIES = (10, 50, 90, 100)


def common_area(pixels, decoded):
    """The source rows and columns every setting codes, and its top row in the source."""
    rows = min(d.shape[0] for d in decoded)
    columns = min(d.shape[1] for d in decoded)
    return pixels.shape[0] - rows, rows, columns


def choose_crop(pixels, decoded):
    """(left, top, side) of the square, inside every setting's coded area, where the settings differ
    most from the source (squared error summed over all of them)."""
    top0, rows, columns = common_area(pixels, decoded)
    side = min(CROP_SIDE, rows, columns)
    error = numpy.zeros((rows, columns))
    for picture in decoded:
        difference = picture[picture.shape[0] - rows:, :columns].astype(numpy.float64) - pixels[top0:, :columns]
        error += (difference * difference).sum(axis=2)
    # Window sums from the summed-area table.
    table = numpy.zeros((rows + 1, columns + 1))
    table[1:, 1:] = error.cumsum(axis=0).cumsum(axis=1)
    step = max(1, side // 4)
    best = None
    for top in range(0, rows - side + 1, step):
        for left in range(0, columns - side + 1, step):
            score = table[top + side, left + side] - table[top, left + side] - table[top + side, left] + table[top, left]
            if best is None or score > best[0]:
                best = (score, left, top0 + top)
    return best[1], best[2], side


def cut_crop(pixels, source_height, crop):
    """The crop out of the source or out of a decoded coded area (the source's bottom rows)."""
    left, top, side = crop
    top -= source_height - pixels.shape[0]
    return Image.fromarray(numpy.ascontiguousarray(pixels[top:top + side, left:left + side]))


def psnr_for_plot(value, lossless_line):
    return lossless_line if math.isinf(value) else value


def plot_panel(axes, result, key, lossless_line):
    rows = result["rows"]
    for sampling, curve in result["jpeg"].items():
        colour, dashes = JPEG_STYLES[sampling]
        points = sorted(curve, key=lambda p: p["bpp"])
        values = [psnr_for_plot(p[key], lossless_line) for p in points]
        axes.plot([p["bpp"] for p in points], values, dashes, color=colour, marker=".",
                  label="baseline JPEG %s" % sampling)
        for point, value in zip(points, values):
            if point["quality"] in LABELLED_QUALITIES:
                axes.annotate("q%d" % point["quality"], (point["bpp"], value), fontsize=7, color=colour,
                              xytext=(3, -9), textcoords="offset points")
    front = sorted((r for r in rows if not r["dominated_by"]), key=lambda r: r["bpp"])
    if key == "psnr":
        axes.plot([r["bpp"] for r in front], [psnr_for_plot(r[key], lossless_line) for r in front], "-",
                  color="black", linewidth=1, zorder=1, label="ZUB Pareto front (size, PSNR)")
    for y, colour in Y_COLOURS.items():
        chosen = [r for r in rows if r["y"] == y]
        axes.scatter([r["bpp"] for r in chosen], [psnr_for_plot(r[key], lossless_line) for r in chosen],
                     color=colour, s=22, zorder=3, label="ZUB y=%d (number: x)" % y,
                     edgecolors=["black" if key == "psnr" and not r["dominated_by"] else colour for r in chosen])
        for r in chosen:
            axes.annotate(str(r["x"]), (r["bpp"], psnr_for_plot(r[key], lossless_line)), fontsize=7,
                          color=colour, xytext=(3, 2), textcoords="offset points")
    axes.set_xscale("log")
    axes.set_xlabel("bits per pixel")
    axes.grid(True, which="both", alpha=0.3)


def write_plot(path, result):
    points = result["rows"] + [p for c in result["jpeg"].values() for p in c]
    finite = [p["psnr"] for p in points if not math.isinf(p["psnr"])]
    lossless_line = max(finite) + 3
    figure, (left, right) = pyplot.subplots(1, 2, figsize=(13, 5.2))
    plot_panel(left, result, "psnr", lossless_line)
    left.axhline(lossless_line, color="0.8", linewidth=0.8)
    left.annotate("lossless", (left.get_xlim()[0], lossless_line), xytext=(4, 3), textcoords="offset points",
                  fontsize=8, color="0.4")
    left.set_ylabel("PSNR (dB)")
    left.set_title("PSNR (front: black edge, no setting smaller and better)", fontsize=10)
    left.legend(fontsize=7, loc="lower right")
    plot_panel(right, result, "ssim", lossless_line)
    right.set_ylabel("SSIM")
    right.set_title("SSIM", fontsize=10)
    figure.suptitle("%s, %d x %d: ZUB at every x and y, baseline JPEG" % (
        result["label"], result["width"], result["height"]))
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    pyplot.close(figure)


def caption(draw, left, top, lines):
    for i, line in enumerate(lines):
        draw.text((left, top + 2 + 15 * i), line, font=font("DejaVuSans.ttf", 12), fill=(0, 0, 0))


def write_sheet(path, result):
    """Source thumbnail with the crop marked and the source crop, then a row of crops for every y."""
    tile = SHEET_TILE
    block_sizes = sorted({r["x"] for r in result["rows"]})
    colour_counts = sorted({r["y"] for r in result["rows"]})
    width = GAP + len(block_sizes) * (tile + GAP)
    height = GAP + (len(colour_counts) + 1) * (tile + CAPTION + GAP)
    sheet = Image.new("RGB", (width, height), (255, 255, 255))
    draw = ImageDraw.Draw(sheet)
    thumbnail = result["thumbnail"].copy()
    thumbnail.thumbnail((2 * tile + GAP, tile))
    shrink = thumbnail.width / result["width"]
    left, top, side = result["crop"]
    sheet.paste(thumbnail, (GAP, GAP))
    draw.rectangle((GAP + left * shrink, GAP + top * shrink, GAP + (left + side) * shrink,
                    GAP + (top + side) * shrink), outline=(255, 0, 0), width=2)
    caption(draw, GAP, GAP + tile, ["%s, %d x %d" % (result["label"], result["width"], result["height"]),
                                    "crop: %d px square at (%d, %d)" % (side, left, top)])
    source_left = GAP + 2 * (tile + GAP)
    sheet.paste(result["source_crop"].resize((tile, tile), Image.NEAREST), (source_left, GAP))
    caption(draw, source_left, GAP + tile, ["source", "%.1f x magnified" % (tile / side)])
    for row in result["rows"]:
        x0 = GAP + block_sizes.index(row["x"]) * (tile + GAP)
        y0 = GAP + (1 + colour_counts.index(row["y"])) * (tile + CAPTION + GAP)
        sheet.paste(result["crops"][(row["x"], row["y"])].resize((tile, tile), Image.NEAREST), (x0, y0))
        psnr = "lossless" if math.isinf(row["psnr"]) else "%.1f dB" % row["psnr"]
        caption(draw, x0, y0 + tile, ["x=%d y=%d" % (row["x"], row["y"]), "%.2f bpp, %s" % (row["bpp"], psnr)])
    sheet.save(path, optimize=True)
