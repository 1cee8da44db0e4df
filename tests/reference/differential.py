#!/usr/bin/env python3
"""Runs the `zub` program on many generated pictures and compares each ZUB
stream byte for byte with the reference encoder in zub_reference.py.

Usage: differential.py ZUB_BINARY [--seed N] [--count N] [--keep]

--count is the number of randomly sized pictures for every block size and
colour count (the fixed-size pictures are always included).  --keep leaves
the working directory in place and prints its path.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zub_reference  # noqa: E402

BLOCK_SIZES = range(2, 9)
COLOUR_COUNTS = (2, 4, 8, 16)


# Pixel content generators: rng, width, height -> rows in file order.

def _levels(values):
    def generate(rng, width, height):
        return [[tuple(rng.choice(values) for _ in range(3)) for _ in range(width)]
                for _ in range(height)]
    return generate


def _random(rng, width, height):
    return [[(rng.randrange(256), rng.randrange(256), rng.randrange(256))
             for _ in range(width)] for _ in range(height)]


def _single(rng, width, height):
    pixel = (rng.randrange(256), rng.randrange(256), rng.randrange(256))
    return [[pixel] * width for _ in range(height)]


def _dominant(rng, width, height):
    # One light colour on most pixels, a few dark ones: in 8x8 blocks the
    # heavy group gives weighted distances beyond 32767.
    base = tuple(rng.randrange(200, 256) for _ in range(3))
    outliers = [tuple(rng.randrange(64) for _ in range(3))
                for _ in range(rng.randrange(2, 9))]
    return [[rng.choice(outliers) if rng.random() < 0.12 else base
             for _ in range(width)] for _ in range(height)]


def _around(rng, width, height):
    # Colours placed symmetrically about a centre colour: merges often land
    # on a colour another group already has, so palettes repeat entries.
    base = [rng.randrange(16, 240) for _ in range(3)]
    step = rng.choice((1, 2, 4, 8))
    offsets = [(0, 0, 0)] + [tuple(rng.choice((-step, 0, step)) for _ in range(3))
                             for _ in range(3)]
    offsets += [tuple(-v for v in o) for o in offsets]
    return [[tuple(b + o for b, o in zip(base, rng.choice(offsets))) for _ in range(width)]
            for _ in range(height)]


def _near(rng, width, height):
    # Small steps around one colour: many equal distances.
    base = [rng.randrange(8, 248) for _ in range(3)]
    return [[tuple(v + rng.randrange(-3, 4) for v in base) for _ in range(width)]
            for _ in range(height)]


CONTENT = {
    "levels012": _levels((0, 1, 2)),
    "levels0_128_255": _levels((0, 128, 255)),
    "levels0_255": _levels((0, 255)),
    "random": _random,
    "single": _single,
    "dominant": _dominant,
    "around": _around,
    "near": _near,
}
KINDS = sorted(CONTENT)


def generate_cases(seed, count):
    """Yields (x, y, width, height, kind, rows)."""
    rng = random.Random(seed)
    for x in BLOCK_SIZES:
        for y in COLOUR_COUNTS:
            limit = 3 * x + 3
            sizes = [
                (x, x, "random"),
                (x, x, "dominant"),
                (x, x, "around"),
                (x, x, "single"),
                (2 * x + 1, x, rng.choice(KINDS)),
                (x - 1, x + 1, "levels012"),   # narrower than a block
                (x + 2, x - 1, "levels012"),   # lower than a block
                (limit, limit, rng.choice(KINDS)),
            ]
            for _ in range(count):
                sizes.append((rng.randint(1, limit), rng.randint(1, limit), rng.choice(KINDS)))
            for width, height, kind in sizes:
                yield x, y, width, height, kind, CONTENT[kind](rng, width, height)
    # A few larger pictures.
    for x, y, kind in ((2, 2, "levels012"), (3, 16, "random"), (5, 4, "near"),
                       (8, 8, "levels0_128_255"), (8, 2, "dominant"), (7, 4, "dominant"),
                       (7, 16, "levels0_255"), (4, 2, "around"), (6, 8, "around")):
        yield x, y, 40, 30, kind, CONTENT[kind](rng, 40, 30)


def first_difference(a, b):
    for pos in range(min(len(a), len(b))):
        if a[pos] != b[pos]:
            return pos
    return min(len(a), len(b))


def run_case(binary, workdir, name, x, y, width, height, rows):
    """Returns None when the program matches the reference, else a message."""
    tga = zub_reference.make_tga(width, height, rows)
    tga_name = name + ".TGA"
    zub_name = name + ".ZUB"
    with open(os.path.join(workdir, tga_name), "wb") as f:
        f.write(tga)
    expected = zub_reference.encode_tga(tga, x, y)
    try:
        with open(os.devnull, "rb") as devnull:
            proc = subprocess.run([binary, tga_name, str(x), str(y)], cwd=workdir,
                                  stdin=devnull, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=60)
    except subprocess.TimeoutExpired:
        return "still running after 60 s, stopped"
    if proc.returncode != 0:
        err = proc.stderr.decode(errors="replace").strip()
        return "exit status %d (%s)" % (proc.returncode, err[:200])
    zub_path = os.path.join(workdir, zub_name)
    if not os.path.exists(zub_path):
        return "no %s written" % zub_name
    with open(zub_path, "rb") as f:
        got = f.read()
    if got == expected:
        return None
    pos = first_difference(expected, got)
    return ("first difference at offset %d (expected %s, got %s; lengths %d vs %d)"
            % (pos,
               expected[pos:pos + 8].hex(" ") or "end",
               got[pos:pos + 8].hex(" ") or "end",
               len(expected), len(got)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("--seed", type=int, default=20240601)
    parser.add_argument("--count", type=int, default=40)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()

    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        print("not an executable: %s" % binary)
        return 2

    workdir = tempfile.mkdtemp(prefix="zub_differential_")
    passed = failed = 0
    try:
        for number, (x, y, width, height, kind, rows) in enumerate(
                generate_cases(args.seed, args.count), 1):
            name = "CASE_%04d" % number
            problem = run_case(binary, workdir, name, x, y, width, height, rows)
            if problem is None:
                passed += 1
            else:
                failed += 1
                print("MISMATCH %s: x=%d y=%d size %dx%d content %s: %s"
                      % (name, x, y, width, height, kind, problem))
    finally:
        if args.keep:
            print("cases kept in %s" % workdir)
        else:
            shutil.rmtree(workdir, ignore_errors=True)

    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
