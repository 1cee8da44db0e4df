#!/usr/bin/env python3
"""Runs the `unzub` program on many generated ZUB streams and compares each
TGA file byte for byte with the reference decoder in unzub_reference.py.

Usage: unzub_differential.py UNZUB_BINARY [--seed N] [--count N] [--keep]

Every stream is also run cut short at several points (right after the
header, inside and right after the first record, at the end of the first
band, inside a later pattern and a later palette) and with trailing bytes.
Bad headers must be refused: exit status not 0, no file made and an earlier
output file left as it was.  --count is the number of extra randomly sized
streams for every block size and colour count.  --keep leaves the working
folders in place and prints their path.
"""

import argparse
import concurrent.futures
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import unzub_reference as ref  # noqa: E402
import zub_reference  # noqa: E402

BLOCK_SIZES = range(ref.MIN_BLOCK, ref.MAX_BLOCK + 1)
COLOUR_COUNTS = sorted(ref.BITS_PER_INDEX)
RUN_TIMEOUT = 20  # seconds for one run of unzub
OLD_CONTENT = b"an earlier file of this name\n"


class Case:
    """One run of unzub in a fresh folder.

    files: {relative path: bytes} written before the run;
    argv: the arguments after the program name;
    expected: (output path, bytes) for a run that must succeed, or None for
    one that must be refused.
    """

    def __init__(self, name, files, argv, expected, usage=False, env=None):
        self.name = name
        self.files = files
        self.argv = argv
        self.expected = expected
        self.usage = usage
        self.env = env or {}  # set for the run, over the test's own environment


# ---------------------------------------------------------------------------
# Stream generation.

class Stream:
    """A stream with the byte offsets of its record boundaries."""

    def __init__(self, data, x, y, width, height, records):
        self.data = data
        self.x, self.y, self.width, self.height = x, y, width, height
        self.records = records  # [(start, end of pattern, end of record)]

    def describe(self):
        return "x=%d y=%d %dx%d, %d records, %d bytes" % (
            self.x, self.y, self.width, self.height, len(self.records), len(self.data))


def split_records(data):
    """Record boundaries of a stream, found by walking it like a reader."""
    width, height, x, y = ref.parse_header(data)
    bits = ref.BITS_PER_INDEX[y]
    p = ref.pattern_size(x, bits)
    records = []
    pos = ref.STREAM_HEADER_SIZE
    for _ in range((width // x) * (height // x)):
        _, k = ref.unpack_indices(data[pos:pos + p], x, bits)
        records.append((pos, pos + p, pos + p + 3 * k))
        pos += p + 3 * k
    assert pos == len(data), "stream length does not match its records"
    return Stream(data, x, y, width, height, records)


def random_rows(rng, width, height):
    """A picture from a small random set of colours, so K varies by block."""
    colours = [bytes(rng.randrange(256) for _ in range(3)) for _ in range(rng.randint(1, 24))]
    return [[tuple(rng.choice(colours)) for _ in range(width)] for _ in range(height)]


def encoded_stream(rng, x, y, width, height):
    rows = random_rows(rng, width, height)
    return split_records(zub_reference.encode_rows(width, height, rows, x, y))


def random_record_stream(rng, x, y, blocks_wide, blocks_high):
    """Records of random indices (uniform, capped, or all zero), random
    colours, and often random bits after the last index of a pattern."""
    bits = ref.BITS_PER_INDEX[y]
    n = x * x
    spare = 8 * ref.pattern_size(x, bits) - n * bits
    out = bytearray(struct.pack("<hhBB", blocks_wide * x, blocks_high * x, x, y))
    for _ in range(blocks_wide * blocks_high):
        style = rng.random()
        if style < 0.1:
            indices = [0] * n
        elif style < 0.55:
            indices = [rng.randrange(1 << bits) for _ in range(n)]
        else:
            top = rng.randrange(1 << bits)
            indices = [rng.randint(0, top) for _ in range(n)]
        pattern = bytearray(zub_reference.pack_indices(indices, bits))
        if spare and rng.random() < 0.5:
            pattern[-1] |= rng.randrange(1, 1 << spare) << (8 - spare)
        out += pattern
        for _ in range(max(indices) + 1):
            out += bytes(rng.randrange(256) for _ in range(3))
    return split_records(bytes(out))


def cut_points(rng, stream):
    """(label, length) pairs for the shortened and lengthened variants."""
    full = len(stream.data)
    cuts = [("whole", full), ("trailing bytes", None)]
    records = stream.records
    if records:
        cuts.append(("after the header", ref.STREAM_HEADER_SIZE))
        start, pattern_end, end = records[0]
        if pattern_end - start > 1:
            cuts.append(("inside the first pattern", rng.randrange(start + 1, pattern_end)))
        cuts.append(("inside the first palette", rng.randrange(pattern_end, end)))
        cuts.append(("after the first record", end))
        per_band = stream.width // stream.x
        if len(records) > per_band:
            cuts.append(("after the first band", records[per_band - 1][2]))
        if len(records) > 1:
            start, pattern_end, end = records[rng.randrange(1, len(records))]
            if pattern_end - start > 1:
                cuts.append(("inside a later pattern", rng.randrange(start + 1, pattern_end)))
            cuts.append(("inside a later palette", rng.randrange(pattern_end, end)))
    seen = set()
    result = []
    for label, length in cuts:
        if length in seen or (length is not None and length > full):
            continue
        seen.add(length)
        result.append((label, length))
    return result


def stream_cases(rng, origin, stream):
    for label, length in cut_points(rng, stream):
        if length is None:
            data = stream.data + bytes(rng.randrange(256) for _ in range(rng.randint(1, 40)))
        else:
            data = stream.data[:length]
        name = "%s, %s, %s (%d bytes)" % (origin, stream.describe(), label, len(data))
        yield Case(name, {"PIC.ZUB": data}, ["PIC.ZUB"], ("PIC.TGA", ref.decode_stream(data)))


def generate_stream_cases(rng, count):
    for x in BLOCK_SIZES:
        for y in COLOUR_COUNTS:
            limit = 3 * x + 2
            # Source sides not a multiple of x; one picture lower than a block.
            sizes = [(rng.randint(x + 1, limit), rng.randint(x + 1, limit)),
                     (rng.randint(1, limit), rng.randrange(x))]
            for width, height in sizes:
                yield from stream_cases(rng, "encoded from %dx%d" % (width, height),
                                        encoded_stream(rng, x, y, width, height))
            shapes = [(rng.randint(2, 4), rng.randint(2, 4)), (1, 1)]
            shapes += [(rng.randint(1, 5), rng.randint(1, 5)) for _ in range(count)]
            for blocks_wide, blocks_high in shapes:
                yield from stream_cases(rng, "random records",
                                        random_record_stream(rng, x, y, blocks_wide, blocks_high))
    # The largest sides, and bigger pictures.
    for x, y, blocks_wide, blocks_high in ((8, 16, 256, 1), (2, 4, 1, 1024), (7, 8, 292, 2),
                                           (3, 2, 40, 30), (5, 16, 20, 12)):
        stream = random_record_stream(rng, x, y, blocks_wide, blocks_high)
        for label, length in (("whole", len(stream.data)),
                              ("after the first band", stream.records[blocks_wide - 1][2])):
            data = stream.data[:length]
            yield Case("random records, %s, %s" % (stream.describe(), label),
                       {"PIC.ZUB": data}, ["PIC.ZUB"], ("PIC.TGA", ref.decode_stream(data)))
    # Pictures of several hundred kilobytes: unzub writes the file in stretches that end at
    # multiples of their size, so bands cross from one stretch into the next, and 2-pixel blocks of
    # many colours fill a stretch's records before its pixels, which ends it early.
    for x, y, blocks_wide, blocks_high in ((4, 4, 512, 30), (3, 8, 682, 30), (2, 16, 1024, 100)):
        stream = random_record_stream(rng, x, y, blocks_wide, blocks_high)
        later = stream.records[rng.randrange(len(stream.records) // 2, len(stream.records))]
        for label, length in (("whole", len(stream.data)), ("inside a later palette", rng.randrange(later[1], later[2]))):
            data = stream.data[:length]
            expected = ref.decode_stream(data)
            # With one thread the slots are one and the same, and with two the ring is shortest.
            for threads in ("", "1", "2"):
                yield Case("random records, %s, %s%s" % (stream.describe(), label, ", ZUB_THREADS=" + threads if threads else ""),
                           {"PIC.ZUB": data}, ["PIC.ZUB"], ("PIC.TGA", expected), env={"ZUB_THREADS": threads} if threads else None)
    first = random_record_stream(rng, 8, 4, 1, 1).data
    big = struct.pack("<hhBB", 2048, 2048, 8, 4) + first[ref.STREAM_HEADER_SIZE:]
    yield Case("2048x2048 x=8 y=4 with its first record only", {"PIC.ZUB": big}, ["PIC.ZUB"],
               ("PIC.TGA", ref.decode_stream(big)))


# ---------------------------------------------------------------------------
# Refusals and names.

def _header(width, height, x, y):
    return struct.pack("<hhBB", width, height, x, y)


BAD_HEADERS = [
    # (what, header); each gets a record's worth of bytes after it
    ("block size 0", _header(2, 2, 0, 2)),
    ("block size 1", _header(2, 2, 1, 2)),
    ("block size 9", _header(9, 9, 9, 2)),
    ("block size 255", _header(0, 0, 255, 2)),
    ("colour count 0", _header(2, 2, 2, 0)),
    ("colour count 1", _header(2, 2, 2, 1)),
    ("colour count 3", _header(2, 2, 2, 3)),
    ("colour count 5", _header(4, 4, 4, 5)),
    ("colour count 32", _header(2, 2, 2, 32)),
    ("colour count 255", _header(0, 0, 2, 255)),
    ("width -2", _header(-2, 2, 2, 2)),
    ("width -32768", _header(-32768, 8, 8, 2)),
    ("height -8", _header(8, -8, 8, 16)),
    ("height -1 (0xFFFF)", _header(4, -1, 4, 4)),
    ("width 2050", _header(2050, 2, 2, 2)),
    ("width 2049, a multiple of 3", _header(2049, 3, 3, 8)),
    ("width 2052, a multiple of 6", _header(2052, 6, 6, 2)),
    ("width 32760", _header(32760, 8, 8, 2)),
    ("height 2056", _header(8, 2056, 8, 2)),
    ("height 4096", _header(2, 4096, 2, 16)),
    ("width 3 with x=2", _header(3, 2, 2, 2)),
    ("width 2047 with x=8", _header(2047, 8, 8, 2)),
    ("height 5 with x=4", _header(4, 5, 4, 4)),
    ("height 1 with x=2", _header(2, 1, 2, 2)),
    ("width 0 with block size 1", _header(0, 4, 1, 2)),
    ("height 0 with colour count 6", _header(4, 0, 2, 6)),
    ("width 0 with height -2", _header(0, -2, 2, 2)),
]


def refusal_cases(rng):
    valid_header = _header(2, 2, 2, 2)
    streams = [("%d-byte file" % n, valid_header[:n]) for n in range(ref.STREAM_HEADER_SIZE)]
    streams += [("%d-byte file of 0xFF" % n, b"\xff" * n) for n in (2, 4, 5)]
    streams += [(what, header + bytes(rng.randrange(256) for _ in range(80)))
                for what, header in BAD_HEADERS]
    for what, data in streams:
        try:
            ref.decode_stream(data)
            raise AssertionError("reference accepts a stream meant to be refused: " + what)
        except ref.Refused:
            pass
        yield Case("refusal: %s" % what, {"PIC.ZUB": data}, ["PIC.ZUB"], None)
        yield Case("refusal keeps an earlier output: %s" % what,
                   {"PIC.ZUB": data, "PIC.TGA": OLD_CONTENT}, ["PIC.ZUB"], None)
    yield Case("refusal: input missing", {}, ["pic.zub"], None)
    yield Case("refusal: input missing, earlier output kept", {"PIC.TGA": OLD_CONTENT},
               ["pic.zub"], None)
    yield Case("refusal: input is a folder", {"pic.zub/inside": b""}, ["pic.zub"], None)
    valid = random_record_stream(rng, 2, 2, 1, 1).data
    yield Case("refusal: a folder holds the output name", {"PIC.ZUB": valid, "PIC.TGA/inside": b""},
               ["PIC.ZUB"], None)
    yield Case("usage: no argument", {"PIC.ZUB": _header(0, 0, 2, 2)}, [], None, usage=True)
    yield Case("usage: two arguments", {"PIC.ZUB": _header(0, 0, 2, 2)},
               ["PIC.ZUB", "PIC.ZUB"], None, usage=True)


def name_cases(rng):
    one = random_record_stream(rng, 2, 4, 2, 1).data
    other = random_record_stream(rng, 2, 4, 2, 1).data
    want, want_other = ref.decode_stream(one), ref.decode_stream(other)
    table = [
        # (what, files, argument, output path, expected bytes)
        ("lower-case name of a lower-case file", {"pic.zub": one}, "pic.zub", "PIC.TGA", want),
        ("lower-case name, only the upper-case file", {"PIC.ZUB": one}, "pic.zub", "PIC.TGA", want),
        ("name as typed is opened first", {"pic.zub": one, "PIC.ZUB": other}, "pic.zub",
         "PIC.TGA", want),
        ("mixed case", {"Pic.Zub": one}, "Pic.Zub", "PIC.TGA", want),
        ("text after .ZUB dropped", {"a.zub.old": one}, "a.zub.old", "A.TGA", want),
        ("only the first .ZUB counts", {"TWO.ZUB.ZUB": one}, "two.zub.zub", "TWO.TGA", want),
        ("no .ZUB: .TGA appended", {"plain": one}, "plain", "PLAIN.TGA", want),
        ("folder stays as typed", {"dir.zub/pic.zub": one}, "dir.zub/pic.zub",
         "dir.zub/PIC.TGA", want),
        ("folder not upper-cased to find the input", {"Sub/MY_PIC-2.ZUB": one},
         "Sub/my_pic-2.zub", "Sub/MY_PIC-2.TGA", want),
        ("earlier output replaced whole", {"PIC.ZUB": one, "PIC.TGA": b"\x55" * 4096},
         "PIC.ZUB", "PIC.TGA", want),
        ("earlier output replaced by a header-only picture",
         {"PIC.ZUB": _header(0, 4, 4, 2), "PIC.TGA": want_other}, "PIC.ZUB", "PIC.TGA",
         ref.decode_stream(_header(0, 4, 4, 2))),
    ]
    for what, files, argument, output, expected in table:
        assert ref.output_name(argument) == output, what
        yield Case("name: %s (%s -> %s)" % (what, argument, output), files, [argument],
                   (output, expected))


# ---------------------------------------------------------------------------
# Running and comparing.

def snapshot(folder):
    found = {}
    for root, _dirs, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def first_difference(a, b):
    for pos in range(min(len(a), len(b))):
        if a[pos] != b[pos]:
            return pos
    return min(len(a), len(b))


def where(pos, tga):
    if pos < ref.TGA_HEADER_SIZE:
        return "TGA header byte %d" % pos
    width = struct.unpack_from("<h", tga, 12)[0]
    pixel, byte = divmod(pos - ref.TGA_HEADER_SIZE, 3)
    if width <= 0:
        return "after the header"
    return "row %d, column %d, byte %d" % (pixel // width, pixel % width, byte)


def compare(expected, got):
    pos = first_difference(expected, got)
    text = "first difference at offset %d (%s): expected %s, got %s; lengths %d vs %d" % (
        pos, where(pos, expected), expected[pos:pos + 8].hex(" ") or "end",
        got[pos:pos + 8].hex(" ") or "end", len(expected), len(got))
    if pos < ref.TGA_HEADER_SIZE:
        later = first_difference(expected[ref.TGA_HEADER_SIZE:], got[ref.TGA_HEADER_SIZE:])
        later += ref.TGA_HEADER_SIZE
        if later == len(expected) == len(got):
            text += "; the pixel data match"
        else:
            text += "; first difference in the pixel data at offset %d (%s)" % (
                later, where(later, expected))
    return text


def run_case(binary, folder, case):
    """Returns None when unzub behaves as the reference says, else a message."""
    for path, data in case.files.items():
        full = os.path.join(folder, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
    env = dict(os.environ, TERM="dumb", **case.env)
    try:
        with open(os.devnull, "rb") as devnull:
            proc = subprocess.run([binary] + case.argv, cwd=folder, stdin=devnull,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  env=env, timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        return "still running after %d s, stopped" % RUN_TIMEOUT
    except OSError as error:
        return "could not be started: %s" % error
    after = snapshot(folder)
    problems = []
    if proc.returncode < 0:
        problems.append("killed by signal %d" % -proc.returncode)
    if b"runtime error" in proc.stderr or b"Sanitizer" in proc.stderr:
        problems.append("sanitizer report: %s" % proc.stderr.decode(errors="replace")[:300])

    if case.expected is None:
        if proc.returncode == 0:
            problems.append("exit status 0, expected a refusal")
        if not proc.stdout.strip():
            problems.append("nothing on standard output")
        if case.usage and b"Usage: 'unzub filename'" not in proc.stdout:
            problems.append("no usage text on standard output")
        if after != case.files:
            changed = sorted(set(after) ^ set(case.files)
                             | {p for p in set(after) & set(case.files)
                                if after[p] != case.files[p]})
            problems.append("files made or changed: %s" % ", ".join(changed))
    else:
        output, expected = case.expected
        if proc.returncode != 0:
            problems.append("exit status %d (stdout %r)"
                            % (proc.returncode, proc.stdout.decode(errors="replace")[-200:]))
        want = dict(case.files)
        want[output] = expected
        extra = sorted(set(after) - set(want))
        if extra:
            problems.append("unexpected files: %s" % ", ".join(extra))
        for path in sorted(set(case.files) - {output}):
            if after.get(path) != case.files[path]:
                problems.append("%s changed or removed" % path)
        if output not in after:
            problems.append("no %s written" % output)
        elif after[output] != expected:
            problems.append("%s: %s" % (output, compare(expected, after[output])))
    return "; ".join(problems) or None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("--seed", type=int, default=20240611)
    parser.add_argument("--count", type=int, default=2)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()

    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        print("not an executable: %s" % binary)
        return 2

    rng = random.Random(args.seed)
    cases = list(generate_stream_cases(rng, args.count))
    cases += list(refusal_cases(rng))
    cases += list(name_cases(rng))

    workdir = tempfile.mkdtemp(prefix="unzub_differential_")
    folders = []
    for number in range(1, len(cases) + 1):
        folder = os.path.join(workdir, "case_%04d" % number)
        os.mkdir(folder)
        folders.append(folder)
    try:
        workers = min(8, os.cpu_count() or 1)
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            results = list(pool.map(lambda pair: run_case(binary, pair[0], pair[1]),
                                    zip(folders, cases)))
    finally:
        if args.keep:
            print("cases kept in %s" % workdir)
        else:
            shutil.rmtree(workdir, ignore_errors=True)

    failed = 0
    for folder, case, problem in zip(folders, cases, results):
        if problem is not None:
            failed += 1
            print("MISMATCH %s: %s: %s" % (os.path.basename(folder), case.name, problem))
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
