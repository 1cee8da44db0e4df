#!/usr/bin/python3
"""Draws zub's screen, halfway through a run, as a PNG picture (docs/screen.png).

    tools/screen_picture.py BUILD_DIR OUT.PNG

Runs BUILD_DIR/zub in an 80 x 25 tmux pane of its own server on the sample picture, fed through a
FIFO and held after its first half so that the bar stands in the middle, takes the pane with its
colours (capture-pane -e) and paints every cell with DejaVu Sans Mono in the PC text colours.
Needs tmux, Debian's python3-pil and fonts-dejavu-core.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
COLUMNS, ROWS = 80, 25
# The PC text palette, in ANSI order: black, red, green, yellow (brown), blue, magenta, cyan, grey.
NORMAL = ["#000000", "#aa0000", "#00aa00", "#aa5500", "#0000aa", "#aa00aa", "#00aaaa", "#aaaaaa"]
BRIGHT = ["#555555", "#ff5555", "#55ff55", "#ffff55", "#5555ff", "#ff55ff", "#55ffff", "#ffffff"]
DEFAULT_FOREGROUND, DEFAULT_BACKGROUND = NORMAL[7], NORMAL[0]


def capture(build):
    """The pane's lines with their SGR sequences, taken while zub waits for the rest of the picture."""
    work = tempfile.mkdtemp()
    subprocess.run([os.path.join(build, "make_sample"), os.path.join(work, "SAMPLE.TGA")], check=True)
    fifo = os.path.join(work, "PIC.TGA")
    os.mkfifo(fifo)
    server = ["tmux", "-L", "zub-screen-%d" % os.getpid(), "-f", "/dev/null"]
    command = "cd %s && %s PIC.TGA 4 4; sleep 60" % (work, os.path.join(os.path.abspath(build), "zub"))
    subprocess.run(server + ["new-session", "-d", "-x", str(COLUMNS), "-y", str(ROWS),
                             "-e", "TERM=xterm-256color", "-e", "LANG=C.UTF-8", command], check=True)
    try:
        picture = open(os.path.join(work, "SAMPLE.TGA"), "rb").read()
        with open(fifo, "wb") as feed:
            feed.write(picture[:len(picture) // 2])
            feed.flush()
            time.sleep(2)
            pane = subprocess.run(server + ["capture-pane", "-e", "-p"], check=True,
                                  capture_output=True, text=True).stdout
            feed.write(picture[len(picture) // 2:])
    finally:
        subprocess.run(server + ["kill-server"], check=False)
    return pane.split("\n")[:ROWS]


def cells(lines):
    """Every cell as (character, foreground, background), rows of COLUMNS."""
    grid = []
    foreground, background, bold = None, None, False
    for line in lines:
        row = []
        for part in re.split(r"(\x1b\[[0-9;]*m)", line):
            if part.startswith("\x1b["):
                for code in [int(c) if c else 0 for c in part[2:-1].split(";")]:
                    if code == 0:
                        foreground, background, bold = None, None, False
                    elif code == 1:
                        bold = True
                    elif code == 22:
                        bold = False
                    elif 30 <= code <= 37:
                        foreground = (code - 30, False)
                    elif 90 <= code <= 97:
                        foreground = (code - 90, True)
                    elif code == 39:
                        foreground = None
                    elif 40 <= code <= 47:
                        background = code - 40
                    elif code == 49:
                        background = None
                continue
            for character in part:
                if foreground is None:
                    ink = BRIGHT[7] if bold else DEFAULT_FOREGROUND
                else:
                    ink = (BRIGHT if foreground[1] or bold else NORMAL)[foreground[0]]
                row.append((character, ink, DEFAULT_BACKGROUND if background is None else NORMAL[background]))
        row += [(" ", DEFAULT_FOREGROUND, DEFAULT_BACKGROUND)] * (COLUMNS - len(row))
        grid.append(row[:COLUMNS])
    return grid


def paint(grid, path):
    font = ImageFont.truetype(FONT, 16)
    ascent, descent = font.getmetrics()
    width, height = round(font.getlength("M")), ascent + descent
    image = Image.new("RGB", (COLUMNS * width, ROWS * height), DEFAULT_BACKGROUND)
    draw = ImageDraw.Draw(image)
    for r, row in enumerate(grid):
        for c, (character, ink, paper) in enumerate(row):
            box = (c * width, r * height, (c + 1) * width - 1, (r + 1) * height - 1)
            draw.rectangle(box, fill=paper)
            if character != " ":
                draw.text((c * width, r * height), character, font=font, fill=ink)
    image.save(path, optimize=True)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: screen_picture.py BUILD_DIR OUT.PNG")
    paint(cells(capture(sys.argv[1])), sys.argv[2])


if __name__ == "__main__":
    main()
