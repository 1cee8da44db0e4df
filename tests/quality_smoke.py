#!/usr/bin/python3
"""tools/quality.py once on a 64 x 64 photograph and a 64 x 64 drawing, and its outputs checked.

64 is no multiple of 3, 5, 6 or 7, so a coded area taken from the wrong corner shows as a lossless
setting that is not lossless. A block of x * x pixels keeps every colour when y >= x * x, and nowhere
else for the photograph. Every merged colour is rounded down, so no setting brightens a picture.

Usage: quality_smoke.py ZUB UNZUB
"""
import math
import os
import subprocess
import sys
import tempfile

from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from make_photo import photo, tga_bytes  # noqa: E402

SETTINGS = {(x, y) for x in range(2, 9) for y in (2, 4, 8, 16)}
SIDE = 64
# Settings whose stream size is checked against zub run here.
SIZE_CHECKS = [(3, 4), (7, 16), (8, 2)]
failures = []


def check(condition, text):
    if not condition:
        failures.append(text)


def section_rows(path, title):
    """The cells of the table under the heading `## title`."""
    rows, inside = [], False
    with open(path, encoding="utf-8") as table:
        for line in table:
            if line.startswith("## "):
                inside = line.strip() == "## " + title
            elif inside and line.startswith("|") and not line.startswith("|---"):
                rows.append([cell.strip() for cell in line.strip().strip("|").split("|")])
    return rows[1:]  # past the header line


def zub_rows(path):
    rows = {}
    for cells in section_rows(path, "ZUB"):
        x, y = int(cells[0]), int(cells[1])
        check((x, y) not in rows, "%s: x=%d y=%d twice" % (path, x, y))
        psnr = math.inf if cells[5] == "lossless" else float(cells[5])
        rows[(x, y)] = {"bytes": int(cells[2]), "bpp": float(cells[3]), "psnr": psnr, "ssim": float(cells[6]),
                        "mean_change": float(cells[7]), "psnr_text": cells[5]}
    return rows


def check_zub_table(label, rows, every_other_lossy):
    check(len(rows) == 28 and set(rows) == SETTINGS, "%s: the table has %d settings, not the 28" % (label, len(rows)))
    for (x, y), row in rows.items():
        coded = (SIDE // x * x) ** 2
        check(abs(row["bpp"] - 8 * row["bytes"] / coded) < 0.001, "%s x=%d y=%d: bits per pixel %s" % (label, x, y, row))
        lossless = y >= x * x
        if lossless:
            check(row["psnr_text"] == "lossless" and row["ssim"] == 1 and row["mean_change"] == 0,
                  "%s x=%d y=%d: not lossless: %s" % (label, x, y, row))
        elif every_other_lossy:
            check(math.isfinite(row["psnr"]) and 0 < row["ssim"] < 1, "%s x=%d y=%d: lossless? %s" % (label, x, y, row))
        check(row["mean_change"] <= 0, "%s x=%d y=%d: brighter than the source: %s" % (label, x, y, row))
        if y < 16:
            finer = rows.get((x, 2 * y))
            check(finer is None or finer["psnr"] >= row["psnr"],
                  "%s x=%d: PSNR falls from y=%d to y=%d" % (label, x, y, 2 * y))


def check_stream_sizes(label, rows, picture, zub, folder):
    """The sizes in the table are those of the streams zub writes."""
    with open(os.path.join(folder, "CHECK.TGA"), "wb") as out:
        out.write(tga_bytes(picture))
    for x, y in SIZE_CHECKS:
        if (x, y) not in rows:
            continue  # already a failure
        subprocess.run([zub, "CHECK.TGA", str(x), str(y)], cwd=folder, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, check=True)
        size = os.path.getsize(os.path.join(folder, "CHECK.ZUB"))
        check(rows[(x, y)]["bytes"] == size, "%s x=%d y=%d: table says %d bytes, zub writes %d" % (
            label, x, y, rows[(x, y)]["bytes"], size))


def check_jpeg_table(label, path):
    rows = section_rows(path, "Baseline JPEG (cjpeg -baseline, djpeg)")
    for sampling in ("4:2:0", "4:4:4"):
        curve = [(int(r[1]), float(r[3])) for r in rows if r[0] == sampling]
        check(len(curve) >= 10, "%s: %d JPEG qualities with %s" % (label, len(curve), sampling))
        sizes = [bpp for _, bpp in sorted(curve)]
        check(sizes == sorted(sizes) and sizes and sizes[0] < sizes[-1],
              "%s: JPEG %s does not grow with its quality: %s" % (label, sampling, curve))


def check_png(path, smallest):
    try:
        with Image.open(path) as picture:
            picture.load()
            check(picture.format == "PNG" and picture.width >= smallest[0] and picture.height >= smallest[1],
                  "%s: %s %s" % (path, picture.format, picture.size))
            check(len(picture.convert("RGB").getcolors(1 << 24)) > 16, "%s: nearly blank" % path)
    except OSError as error:
        failures.append("%s: %s" % (path, error))


def main(argv):
    zub, unzub = (os.path.abspath(a) for a in argv)
    with tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, MPLCONFIGDIR=folder)
        out = os.path.join(folder, "out")
        subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "tools", "quality.py"), "--zub", zub, "--unzub", unzub,
                        "--out", out, "photo:astronaut:%d" % SIDE, "drawing:%dx%d" % (SIDE, SIDE)],
                       stdin=subprocess.DEVNULL, check=True, env=env)
        for label, every_other_lossy in (("astronaut_64", True), ("drawing_64x64", False)):
            path = os.path.join(out, label + ".md")
            rows = zub_rows(path)
            check_zub_table(label, rows, every_other_lossy)
            check_jpeg_table(label, path)
            check_png(os.path.join(out, label + "_plot.png"), (800, 300))
            check_png(os.path.join(out, label + "_sheet.png"), (7 * 64, 5 * 64))
        check_stream_sizes("astronaut_64", zub_rows(os.path.join(out, "astronaut_64.md")),
                           photo("astronaut", SIDE), zub, folder)
        with open(os.path.join(out, "summary.md"), encoding="utf-8") as summary:
            text = summary.read()
        check("Lossless on every picture: x=2 y=4, x=2 y=8, x=2 y=16, x=3 y=16, x=4 y=16." in text,
              "summary.md: the lossless settings are not those with y >= x * x")
    for failure in failures:
        print("FAIL " + failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main(sys.argv[1:])
