#!/usr/bin/env python3
"""zub on TGA files written by the tools people use, and unzub's picture read back by Pillow.

One generated picture is written by ImageMagick (its default file, with the picture's comment in the
ID field, and run-length), by Pillow (plain and run-length, bottom-up and top-down) and by netpbm's
ppmtotga (run-length with the file name in the ID field, and raw). Each file must code to exactly the
stream of the plain bottom-up file of the pixels Pillow reads from it, and those pixels must be the
picture. The picture has at most y colours in every block, so unzub's result, opened with Pillow, must
be exactly the picture cut to the coded size, the same way up and unmirrored.

A missing tool is a failure, not a skip: CI installs imagemagick, python3-pil and netpbm.

Usage: tga_real_files.py ZUB UNZUB
"""

import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

X, Y = 4, 4
WIDTH, HEIGHT = 45, 35  # coded 44 x 32: the last column and the picture's top three rows are dropped


def fail(text):
    print("FAIL " + text)
    sys.exit(1)


def pillow():
    try:
        from PIL import Image
        return Image
    except ImportError:
        pass
    # The distribution's Pillow belongs to the system interpreter, which need not be the first python3.
    system = "/usr/bin/python3"
    if (os.path.realpath(sys.executable) != os.path.realpath(system) and os.access(system, os.X_OK)
            and subprocess.run([system, "-c", "import PIL"], stderr=subprocess.DEVNULL).returncode == 0):
        os.execv(system, [system] + sys.argv)
    fail("Pillow is missing (install python3-pil)")
    return None


def imagemagick():
    """The real ImageMagick program, by absolute path: a `convert` earlier in PATH may be something else."""
    for path in ("/usr/bin/magick", "/usr/bin/convert"):
        if os.access(path, os.X_OK):
            version = subprocess.run([path, "-version"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            if version.stdout.startswith(b"Version: ImageMagick"):
                return path
    fail("ImageMagick is missing (install imagemagick)")
    return None


def ppmtotga():
    path = shutil.which("ppmtotga")
    if path is None:
        fail("netpbm's ppmtotga is missing (install netpbm)")
    return path


def make_picture(seed):
    """Rows from the top, pixels (r, g, b). Blocks are counted from the bottom-left corner, where the
    coding starts; each holds at most Y colours, and some block rows are one colour from edge to edge,
    so run-length packets cross row ends. Far more than 256 colours in all keeps the tools from writing
    a colour-mapped file."""
    rng = random.Random(seed)
    rows = [[None] * WIDTH for _ in range(HEIGHT)]
    block_rows = (HEIGHT + X - 1) // X
    block_columns = (WIDTH + X - 1) // X
    for band in range(block_rows):
        stripe = (rng.randrange(256), rng.randrange(256), rng.randrange(256)) if band % 3 == 2 else None
        for column in range(block_columns):
            colours = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(Y)]
            for i in range(X):
                top = HEIGHT - 1 - (band * X + i)
                if top < 0:
                    continue
                for k in range(X):
                    c = column * X + k
                    if c < WIDTH:
                        rows[top][c] = stripe if stripe else rng.choice(colours)
    return rows


def plain_tga(rows):
    """The uncompressed bottom-up file: no ID field, no colour map, descriptor 0."""
    height, width = len(rows), len(rows[0])
    header = bytearray(18)
    header[2] = 2
    struct.pack_into("<hh", header, 12, width, height)
    header[16] = 24
    body = bytearray()
    for row in reversed(rows):
        for r, g, b in row:
            body += bytes((b, g, r))
    return bytes(header) + bytes(body)


def ppm(rows):
    height, width = len(rows), len(rows[0])
    body = b"".join(bytes(pixel) for row in rows for pixel in row)
    return b"P6\n# a picture for the tests\n%d %d\n255\n" % (width, height) + body


def pixels_of(image_module, path):
    """The picture as Pillow shows it: rows from the top, pixels (r, g, b)."""
    with image_module.open(path) as image:
        if image.mode != "RGB":
            fail("%s opens as %s, not RGB" % (os.path.basename(path), image.mode))
        width, height = image.size
        data = image.tobytes()
    return [[tuple(data[(t * width + c) * 3:(t * width + c) * 3 + 3]) for c in range(width)] for t in range(height)]


def run(command, folder, stdin=None):
    with open(os.devnull, "rb") as devnull:
        return subprocess.run(command, cwd=folder, stdin=stdin or devnull, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=120)


def coded(zub, folder, name):
    """zub NAME.TGA X Y; the stream, which is then removed."""
    result = run([zub, name, str(X), str(Y)], folder)
    stream_path = os.path.join(folder, name[:-4] + ".ZUB")
    if result.returncode != 0 or not os.path.exists(stream_path):
        fail("zub %s: exit %d, %r" % (name, result.returncode, result.stdout[-300:]))
    with open(stream_path, "rb") as f:
        stream = f.read()
    os.remove(stream_path)
    return stream


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def header_of(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        head = f.read(18)
    return {"id_length": head[0], "has_id": head[0] > 0, "type": head[2], "top_down": bool(head[17] & 0x20)}


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip())
        return 2
    zub, unzub = (os.path.abspath(path) for path in argv[1:])
    image_module = pillow()
    magick = imagemagick()
    netpbm = ppmtotga()

    picture = make_picture(20240607)
    flipped = list(reversed(picture))
    folder = tempfile.mkdtemp(prefix="zub_real_files_")
    try:
        write(folder, "PLAIN.TGA", plain_tga(picture))
        expected = coded(zub, folder, "PLAIN.TGA")
        write(folder, "IN.PPM", ppm(picture))
        source = os.path.join(folder, "IN.PPM")

        def tool(command):
            result = run(command, folder)
            if result.returncode != 0:
                fail("%s: exit %d, %r" % (" ".join(command), result.returncode, result.stdout[-300:]))

        def netpbm_file(options, name):
            with open(os.path.join(folder, name), "wb") as out:
                # ppmtotga puts the input's name into the ID field.
                if subprocess.run([netpbm, "-rgb"] + options + [source], stdout=out, stderr=subprocess.DEVNULL,
                                  timeout=120).returncode != 0:
                    fail("ppmtotga %s failed" % " ".join(options))

        def pillow_file(name, **options):
            with image_module.open(source) as image:
                image.save(os.path.join(folder, name), **options)

        # (name, how it is written, its header as the case needs it, whether ImageMagick wrote it)
        cases = [
            ("IM.TGA", lambda n: tool([magick, source, n]), {"has_id": True, "type": 2}, True),
            ("IMRLE.TGA", lambda n: tool([magick, source, "-compress", "RLE", n]), {"has_id": True, "type": 10}, True),
            ("IMDOWN.TGA", lambda n: tool([magick, source, "-orient", "TopLeft", "-compress", "RLE", n]),
             {"type": 10, "top_down": True}, True),
            ("PIL.TGA", lambda n: pillow_file(n), {"has_id": False, "type": 2, "top_down": False}, False),
            ("PILRLE.TGA", lambda n: pillow_file(n, rle=True), {"type": 10, "top_down": False}, False),
            ("PILDOWN.TGA", lambda n: pillow_file(n, orientation=1), {"type": 2, "top_down": True}, False),
            ("PILDOWNRLE.TGA", lambda n: pillow_file(n, orientation=1, rle=True), {"type": 10, "top_down": True}, False),
            ("NETPBM.TGA", lambda n: netpbm_file([], n), {"has_id": True, "type": 10}, False),
            ("NETPBMRAW.TGA", lambda n: netpbm_file(["-norle"], n), {"type": 2}, False),
        ]
        failures = 0
        for name, make, wanted_header, by_imagemagick in cases:
            make(name)
            header = header_of(folder, name)
            for field, value in wanted_header.items():
                if header[field] != value:
                    fail("%s: %s is %r, the case needs %r" % (name, field, header[field], value))
            shown = pixels_of(image_module, os.path.join(folder, name))
            if shown == picture:
                want = expected
            elif by_imagemagick and shown == flipped:
                # Some ImageMagick versions store the rows top first under a bottom-up descriptor: every
                # reader then shows the file upside down, and zub codes what the file declares.
                write(folder, "TWIN.TGA", plain_tga(shown))
                want = coded(zub, folder, "TWIN.TGA")
                print("note: %s holds the picture upside down" % name)
            else:
                fail("%s does not hold the picture" % name)
            got = coded(zub, folder, name)
            if got != want:
                failures += 1
                print("MISMATCH %s (ID %d, type %d, %s): its stream differs from that of its plain twin"
                      % (name, header["id_length"], header["type"], "top-down" if header["top_down"] else "bottom-up"))
            else:
                print("ok %s" % name)

        # unzub's picture as Pillow shows it: the picture cut to the coded size, bottom rows kept.
        write(folder, "RESULT.ZUB", expected)
        result = run([unzub, "RESULT.ZUB"], folder)
        if result.returncode != 0:
            fail("unzub: exit %d, %r" % (result.returncode, result.stdout[-300:]))
        coded_width, coded_height = WIDTH // X * X, HEIGHT // X * X
        cut = [row[:coded_width] for row in picture[HEIGHT - coded_height:]]
        back = pixels_of(image_module, os.path.join(folder, "RESULT.TGA"))
        if back != cut:
            failures += 1
            if back == list(reversed(cut)):
                print("MISMATCH unzub's picture shows upside down")
            elif back == [list(reversed(row)) for row in cut]:
                print("MISMATCH unzub's picture shows mirrored")
            else:
                print("MISMATCH unzub's picture is not the picture cut to %dx%d" % (coded_width, coded_height))
        else:
            print("ok unzub's picture")
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    print("%d mismatch(es)" % failures if failures else "all files match")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
