"""The markdown tables of tools/quality.py: one file a picture and a summary over all of them."""
import math


def setting_name(row):
    return "x=%d y=%d" % (row["x"], row["y"])


def dominates(better, worse, keys):
    """No larger and no worse by every key, and strictly better by one of them."""
    if better["bytes"] > worse["bytes"] or any(better[k] < worse[k] for k in keys):
        return False
    return better["bytes"] < worse["bytes"] or any(better[k] > worse[k] for k in keys)


def mark_front(rows):
    """Sets each row's dominators by size and PSNR (the plot's axes) and by size, PSNR and SSIM."""
    for row in rows:
        others = sorted((o for o in rows if o is not row), key=lambda o: o["bytes"])
        row["dominated_by"] = [setting_name(o) for o in others if dominates(o, row, ("psnr",))]
        row["dominated_by_both"] = [setting_name(o) for o in others if dominates(o, row, ("psnr", "ssim"))]


def curve_value_at(curve, bpp, key):
    """The best a JPEG curve gives in at most bpp: linear in log(bpp) between its qualities, its best
    point at or below bpp beyond them; None below its smallest file."""
    points = sorted((p["bpp"], p[key]) for p in curve)
    reached = [v for b, v in points if b <= bpp]
    if not reached:
        return None
    best = max(reached)
    for (b0, v0), (b1, v1) in zip(points, points[1:]):
        if b0 < bpp < b1 and not (math.isinf(v0) or math.isinf(v1)):
            best = max(best, v0 + (v1 - v0) * (math.log(bpp) - math.log(b0)) / (math.log(b1) - math.log(b0)))
    return best


def best_jpeg_at(jpeg, bpp, key):
    values = [v for v in (curve_value_at(c, bpp, key) for c in jpeg.values()) if v is not None]
    return max(values) if values else None


def largest_jpeg_bpp(jpeg):
    return max(p["bpp"] for c in jpeg.values() for p in c)


def psnr_text(value):
    return "lossless" if math.isinf(value) else "%.2f" % value


def difference_text(value, reference, places):
    if reference is None:
        return "below JPEG"
    if math.isinf(value):
        return "0" if math.isinf(reference) else "lossless"
    return "%+.*f" % (places, value - reference)


def jpeg_difference(result, row, key, places):
    text = difference_text(row[key], best_jpeg_at(result["jpeg"], row["bpp"], key), places)
    return text + ("*" if row["bpp"] > largest_jpeg_bpp(result["jpeg"]) else "")


def table(header, lines):
    text = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    text += ["| " + " | ".join(line) + " |" for line in lines]
    return "\n".join(text) + "\n"


def zub_table(result):
    lines = []
    for row in result["rows"]:
        lines.append([
            str(row["x"]), str(row["y"]), str(row["bytes"]), "%.3f" % row["bpp"],
            "%.2f" % (result["tga_bytes"] / row["bytes"]), psnr_text(row["psnr"]), "%.4f" % row["ssim"],
            "%+.3f" % row["mean_change"], jpeg_difference(result, row, "psnr", 2),
            jpeg_difference(result, row, "ssim", 4),
            ", ".join(row["dominated_by"][:2]) or "**front**",
        ])
    return table(["x", "y", "bytes", "bits/pixel", "TGA ÷ stream", "PSNR (dB)", "SSIM", "mean change",
                  "PSNR − JPEG", "SSIM − JPEG", "dominated by"], lines)


def jpeg_table(result):
    lines = []
    for sampling, curve in result["jpeg"].items():
        for point in curve:
            lines.append([sampling, str(point["quality"]), str(point["bytes"]), "%.3f" % point["bpp"],
                          psnr_text(point["psnr"]), "%.4f" % point["ssim"], "%+.3f" % point["mean_change"]])
    return table(["chroma", "quality", "bytes", "bits/pixel", "PSNR (dB)", "SSIM", "mean change"], lines)


def write_picture_tables(path, result):
    text = [
        "# %s: %d x %d pixels, %d bytes as an uncompressed TGA\n" % (
            result["label"], result["width"], result["height"], result["tga_bytes"]),
        "Written by `tools/quality.py`. Figures over each setting's coded area; mean change is the decoded "
        "area's mean component value less the source's (0 to 255); PSNR − JPEG and SSIM − JPEG compare with "
        "the best baseline JPEG of at most the same bits per pixel (between two qualities by interpolation; "
        "* where the setting is larger than the largest JPEG file, quality 100 with 4:4:4 chroma); dominated "
        "by names the smallest settings that are no larger and no worse in PSNR (**front**: none).\n",
        "## ZUB\n",
        zub_table(result),
        "\n## Baseline JPEG (cjpeg -baseline, djpeg)\n",
        jpeg_table(result),
    ]
    with open(path, "w", encoding="utf-8") as out:
        out.write("\n".join(text))


def setting_grid(pictures, cell):
    """A table of one figure, a line a setting and a column a picture."""
    lines = []
    for i, row in enumerate(pictures[0]["rows"]):
        lines.append([setting_name(row)] + [cell(p, p["rows"][i]) for p in pictures])
    return table(["setting"] + [p["label"] for p in pictures], lines)


def never_worth_it(pictures):
    """Each setting dominated (size and PSNR) on some picture: where, and the dominators in common."""
    lines = []
    for i, row in enumerate(pictures[0]["rows"]):
        where = [p for p in pictures if p["rows"][i]["dominated_by"]]
        if not where:
            continue
        per_picture = [p["rows"][i] for p in where]
        common = [s for s in per_picture[0]["dominated_by"] if all(s in r["dominated_by"] for r in per_picture)]
        by_ssim_too = all(r["dominated_by_both"] for r in per_picture)
        lines.append([setting_name(row), "all" if len(where) == len(pictures) else ", ".join(p["label"] for p in where),
                      ", ".join(common) or "(different ones)", "yes" if by_ssim_too else "no"])
    return table(["setting", "dominated on", "no larger and no worse on each of them", "also by SSIM"], lines)


def write_summary(path, pictures):
    lossless = [setting_name(r) for i, r in enumerate(pictures[0]["rows"])
                if all(math.isinf(p["rows"][i]["psnr"]) for p in pictures)]
    front = [setting_name(r) for i, r in enumerate(pictures[0]["rows"])
             if not any(p["rows"][i]["dominated_by"] for p in pictures)]
    text = [
        "# Quality summary\n",
        "Written by `tools/quality.py` for %s.\n" % ", ".join(
            "%s (%d x %d)" % (p["label"], p["width"], p["height"]) for p in pictures),
        "Lossless on every picture: %s.\n" % (", ".join(lossless) or "none"),
        "On the front (no setting no larger and no worse in PSNR) of every picture: %s.\n" % (
            ", ".join(front) or "none"),
        "## Dominated settings (another is no larger and no worse in PSNR)\n",
        never_worth_it(pictures),
        "\n## Bits per pixel and PSNR (dB)\n",
        setting_grid(pictures, lambda p, r: "%.2f · %s" % (r["bpp"], psnr_text(r["psnr"]))),
        "\n## Bits per pixel\n",
        setting_grid(pictures, lambda p, r: "%.2f" % r["bpp"]),
        "\n## PSNR (dB)\n",
        setting_grid(pictures, lambda p, r: psnr_text(r["psnr"])),
        "\n## SSIM\n",
        setting_grid(pictures, lambda p, r: "%.4f" % r["ssim"]),
        "\n## PSNR less that of the best baseline JPEG no larger (dB; *: larger than every JPEG file)\n",
        setting_grid(pictures, lambda p, r: jpeg_difference(p, r, "psnr", 2)),
        "\n## SSIM less that of the best baseline JPEG no larger (*: larger than every JPEG file)\n",
        setting_grid(pictures, lambda p, r: jpeg_difference(p, r, "ssim", 4)),
        "\n## Mean change of the component values (decoded less source, 0 to 255)\n",
        setting_grid(pictures, lambda p, r: "%+.3f" % r["mean_change"]),
    ]
    with open(path, "w", encoding="utf-8") as out:
        out.write("\n".join(text))
