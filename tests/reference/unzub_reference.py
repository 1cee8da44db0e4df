#!/usr/bin/env python3
"""Reference ZUB decoder, written for cross-checking the C++ `unzub` program.

It decodes a ZUB stream into the TGA file that `unzub` writes, in plain
Python and without any attempt at speed beyond reusing a block that repeats,
so that the C++ output can be compared with it byte for byte.  Standard
library only.

Usage:
    unzub_reference.py --self-test
    unzub_reference.py IN.ZUB OUT.TGA

Importable:
    decode_stream(data) -> TGA bytes; raises Refused for a stream unzub turns down
    unpack_indices(pattern, x, bits) -> (indices, K)
    output_name(argument) -> the file name unzub writes for that argument
    input_names(argument) -> the names unzub tries to open, in order
"""

import os
import struct
import sys

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__

STREAM_HEADER_SIZE = 6
TGA_HEADER_SIZE = 18
MIN_BLOCK = 2
MAX_BLOCK = 8
MAX_CODED_SIDE = 2048
PATTERN_BUFFER_SIZE = 32   # the largest P: 8 x 8 pixels at 4 bits
PALETTE_BUFFER_SIZE = 16   # the largest K

# Colours per block -> bits per palette index.
BITS_PER_INDEX = {2: 1, 4: 2, 8: 3, 16: 4}

# Byte 17 of the TGA header written: no attribute bits, bit 4 (right to
# left) and bit 5 (top-left origin) clear, so rows read as stored from the
# bottom up and pixels from left to right.
TGA_DESCRIPTOR = 0x00


class Refused(ValueError):
    """The stream is one that unzub turns down (exit status 1, no output)."""


def pattern_size(x, bits):
    return (x * x * bits + 7) // 8


def unpack_indices(pattern, x, bits):
    """Returns (indices by pixel number, K = largest index + 1).

    Pixel i holds bit positions i*bits .. i*bits+bits-1, lowest bit first;
    position q is bit q % 8 of byte q // 8.  Only the first P bytes count.
    """
    value = int.from_bytes(bytes(pattern[:pattern_size(x, bits)]), "little")
    mask = (1 << bits) - 1
    indices = [(value >> (i * bits)) & mask for i in range(x * x)]
    return indices, max(indices) + 1


def tga_header(width, height):
    header = bytearray(TGA_HEADER_SIZE)
    header[2] = 2  # uncompressed true colour
    struct.pack_into("<HH", header, 12, width & 0xFFFF, height & 0xFFFF)
    header[16] = 24
    header[17] = TGA_DESCRIPTOR
    return bytes(header)


def parse_header(data):
    """Returns (W, H, x, y) or raises Refused."""
    if len(data) < STREAM_HEADER_SIZE:
        raise Refused("stream shorter than its %d-byte header" % STREAM_HEADER_SIZE)
    width, height, x, y = struct.unpack_from("<hhBB", data, 0)
    if not MIN_BLOCK <= x <= MAX_BLOCK:
        raise Refused("block size %d not %d..%d" % (x, MIN_BLOCK, MAX_BLOCK))
    if y not in BITS_PER_INDEX:
        raise Refused("colour count %d not 2, 4, 8 or 16" % y)
    for name, side in (("width", width), ("height", height)):
        if not 0 <= side <= MAX_CODED_SIDE:
            raise Refused("coded %s %d not 0..%d" % (name, side, MAX_CODED_SIDE))
        if side % x:
            raise Refused("coded %s %d not a multiple of %d" % (name, side, x))
    return width, height, x, y


class _Reader:
    """Reads past the end the way the file streams do: a read that meets the
    end stores the bytes found and leaves the rest of its destination as it
    was; every later read stores nothing."""

    def __init__(self, data, pos):
        self.data = data
        self.pos = pos

    def read_into(self, dest, count):
        got = self.data[self.pos:self.pos + count]
        dest[:len(got)] = got
        self.pos += len(got)


def decode_stream(data):
    """Decodes a whole ZUB stream (bytes) into TGA file contents (bytes)."""
    width, height, x, y = parse_header(data)
    bits = BITS_PER_INDEX[y]
    p = pattern_size(x, bits)
    reader = _Reader(data, STREAM_HEADER_SIZE)

    # One pattern buffer and one palette buffer for the whole run, zero at the
    # start: a block whose bytes are missing reuses what the last reads left.
    pattern = bytearray(PATTERN_BUFFER_SIZE)
    palette = bytearray(3 * PALETTE_BUFFER_SIZE)
    painted = {}  # (pattern, palette) -> the block's x rows of bytes

    out = [tga_header(width, height)]
    for _top in range(0, height, x):
        band = [[] for _ in range(x)]
        for _left in range(0, width, x):
            pattern_view = memoryview(pattern)[:p]
            reader.read_into(pattern_view, p)
            indices, k = unpack_indices(pattern, x, bits)
            reader.read_into(memoryview(palette)[:3 * k], 3 * k)
            key = (bytes(pattern[:p]), bytes(palette[:3 * k]))
            rows = painted.get(key)
            if rows is None:
                colours = [bytes(palette[3 * m:3 * m + 3]) for m in range(k)]
                rows = [b"".join(colours[indices[r * x + c]] for c in range(x))
                        for r in range(x)]
                painted[key] = rows
            for r in range(x):
                band[r].append(rows[r])
        for r in range(x):
            out.append(b"".join(band[r]))
    return b"".join(out)


def _upper(name):
    return "".join(ch.upper() if "a" <= ch <= "z" else ch for ch in name)


def _split(argument):
    cut = argument.rfind("/") + 1
    return argument[:cut], argument[cut:]


def input_names(argument):
    """The names tried for the input, in order: as typed, then with the last
    path component upper-cased."""
    folder, last = _split(argument)
    names = [argument]
    if folder + _upper(last) != argument:
        names.append(folder + _upper(last))
    return names


def output_name(argument):
    """The last path component upper-cased, its first ".ZUB" and everything
    after it replaced by ".TGA" (".TGA" appended when there is none); the
    folders stay as typed."""
    folder, last = _split(argument)
    last = _upper(last)
    at = last.find(".ZUB")
    if at >= 0:
        last = last[:at]
    return folder + last + ".TGA"


# ---------------------------------------------------------------------------
# Self-test: hand-worked cases.

A, B, C = bytes([0xA0, 0xA1, 0xA2]), bytes([0xB0, 0xB1, 0xB2]), bytes([7, 8, 9])


def _tga(width, height, *pixels):
    return tga_header(width, height) + b"".join(pixels)


UNPACKING_CASES = [
    # (bits, x, pattern, indices, K)
    (1, 2, bytes([0x0D]), [1, 0, 1, 1], 2),
    (3, 2, bytes([0xD5, 0x03]), [5, 2, 7, 1], 8),
    (4, 2, bytes([0x3A, 0x1F]), [10, 3, 15, 1], 16),
    (2, 3, bytes([0x39, 0x39, 0x03]), [1, 2, 3, 0, 1, 2, 3, 0, 3], 4),
]

DECODE_CASES = [
    # (name, stream, expected TGA)
    ("2x2 block, indices 0 1 0 0",
     bytes([2, 0, 2, 0, 2, 2, 0x02]) + A + B,
     bytes.fromhex("000002000000000000000000 0200 0200 18 00")
     + A + B + A + A),
    ("bytes after the last record are ignored",
     bytes([2, 0, 2, 0, 2, 2, 0x02]) + A + B + b"\xff" * 9,
     _tga(2, 2, A, B, A, A)),
    ("unused high bits of the last pattern byte do not count",
     bytes([2, 0, 2, 0, 2, 2, 0xF2]) + A + B,
     _tga(2, 2, A, B, A, A)),
    ("one band of two blocks, K follows the largest index",
     bytes([4, 0, 2, 0, 2, 4, 0x00]) + C + bytes([0x80]) + A + B + C,
     _tga(4, 2, C, C, A, A, C, C, A, C)),
    ("two bands, rows of a band written in turn",
     bytes([2, 0, 4, 0, 2, 2, 0x01]) + A + B + bytes([0x06]) + B + C,
     _tga(2, 4, B, A, A, A, B, C, C, B)),
    ("header alone: every pixel black",
     bytes([2, 0, 2, 0, 2, 2]),
     _tga(2, 2, *[bytes(3)] * 4)),
    ("cut after the first block: it repeats",
     bytes([4, 0, 2, 0, 2, 2, 0x09]) + A + B,
     _tga(4, 2, B, A, B, A, A, B, A, B)),
    # Block 1 brings one of its two pattern bytes (indices 0, 1); pixels 2
    # and 3 keep block 0's second byte 0x10 (indices 0, 1).
    ("cut inside a pattern keeps the old pattern bytes",
     bytes([4, 0, 2, 0, 2, 16, 0x01, 0x10]) + A + B + bytes([0x10]),
     _tga(4, 2, B, A, A, B, A, B, A, B)),
    # Block 1 reads colour 0 whole and two bytes of colour 1, whose third
    # byte stays from block 0's colour 1.
    ("cut inside a palette keeps the old colour bytes",
     bytes([4, 0, 2, 0, 2, 2, 0x0E]) + A + B + bytes([0x09]) + C + bytes([10, 11]),
     _tga(4, 2, A, B, bytes([10, 11, 0xB2]), C, B, B, C, bytes([10, 11, 0xB2]))),
    ("a missing palette is all zero before any colour was read",
     bytes([2, 0, 2, 0, 2, 4, 0xE4]),
     _tga(2, 2, *[bytes(3)] * 4)),
    ("coded width 0", bytes([0, 0, 8, 0, 8, 16]), tga_header(0, 8)),
    ("coded height 0", bytes([6, 0, 0, 0, 3, 2]) + b"\x01" * 10, tga_header(6, 0)),
    ("largest picture side, a single colour",
     bytes([0, 8, 8, 0, 8, 2]) + bytes(8) + C,
     tga_header(2048, 8) + C * (2048 * 8)),
]

REFUSED_CASES = [
    # (name, stream)
    ("empty file", b""),
    ("five bytes", bytes([2, 0, 2, 0, 2])),
    ("block size 1", bytes([2, 0, 2, 0, 1, 2, 0, 0, 0, 0])),
    ("block size 9", bytes([18, 0, 18, 0, 9, 2]) + bytes(20)),
    ("colour count 3", bytes([2, 0, 2, 0, 2, 3]) + bytes(8)),
    ("colour count 32", bytes([2, 0, 2, 0, 2, 32]) + bytes(8)),
    ("negative width", struct.pack("<hhBB", -2, 2, 2, 2) + bytes(8)),
    ("negative height", struct.pack("<hhBB", 2, -32768, 2, 2) + bytes(8)),
    ("width above 2048", struct.pack("<hhBB", 2050, 2, 2, 2) + bytes(8)),
    ("height above 2048", struct.pack("<hhBB", 8, 2056, 8, 2) + bytes(8)),
    ("width not a multiple of x", struct.pack("<hhBB", 3, 2, 2, 2) + bytes(8)),
    ("height not a multiple of x", struct.pack("<hhBB", 4, 6, 4, 2) + bytes(8)),
    ("zero width does not excuse a bad block size", struct.pack("<hhBB", 0, 0, 0, 2)),
]

NAME_CASES = [
    # (argument, output name, names tried for the input)
    ("pic.zub", "PIC.TGA", ["pic.zub", "PIC.ZUB"]),
    ("PIC.ZUB", "PIC.TGA", ["PIC.ZUB"]),
    ("a.zub.old", "A.TGA", ["a.zub.old", "A.ZUB.OLD"]),
    ("two.zub.zub", "TWO.TGA", ["two.zub.zub", "TWO.ZUB.ZUB"]),
    ("plain", "PLAIN.TGA", ["plain", "PLAIN"]),
    ("dir.zub/pic.zub", "dir.zub/PIC.TGA", ["dir.zub/pic.zub", "dir.zub/PIC.ZUB"]),
    ("Sub/my_pic-2.Zub", "Sub/MY_PIC-2.TGA", ["Sub/my_pic-2.Zub", "Sub/MY_PIC-2.ZUB"]),
]


def self_test():
    failures = 0

    def fail(what, expected, got):
        nonlocal failures
        failures += 1
        print("FAIL %s\n  expected %r\n  got      %r" % (what, expected, got))

    for bits, x, pattern, want_indices, want_k in UNPACKING_CASES:
        # Whatever follows the P pattern bytes in the buffer does not matter.
        buffer = pattern + bytes([0xFF]) * (PATTERN_BUFFER_SIZE - len(pattern))
        got = unpack_indices(buffer, x, bits)
        if got != (want_indices, want_k):
            fail("unpacking %d bits, x=%d, %s" % (bits, x, pattern.hex(" ")),
                 (want_indices, want_k), got)

    # Round trip through the reference encoder's packer, every x and bit count.
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import random
    import zub_reference
    rng = random.Random(7)
    for x in range(MIN_BLOCK, MAX_BLOCK + 1):
        for bits in BITS_PER_INDEX.values():
            for _ in range(20):
                top = rng.randrange(1 << bits)
                indices = [rng.randint(0, top) for _ in range(x * x)]
                indices[rng.randrange(x * x)] = top
                packed = zub_reference.pack_indices(indices, bits)
                if len(packed) != pattern_size(x, bits):
                    fail("pattern size x=%d bits=%d" % (x, bits), len(packed),
                         pattern_size(x, bits))
                got = unpack_indices(packed, x, bits)
                if got != (indices, top + 1):
                    fail("round trip x=%d bits=%d" % (x, bits), (indices, top + 1), got)

    for name, stream, want in DECODE_CASES:
        try:
            got = decode_stream(stream)
        except Refused as refusal:
            fail("decode: " + name, want.hex(" "), "refused: %s" % refusal)
            continue
        if got != want:
            fail("decode: " + name, want.hex(" "), got.hex(" "))

    for name, stream in REFUSED_CASES:
        try:
            got = decode_stream(stream)
            fail("refused: " + name, "Refused", got.hex(" "))
        except Refused:
            pass

    for argument, want_output, want_inputs in NAME_CASES:
        if output_name(argument) != want_output:
            fail("output name of %r" % argument, want_output, output_name(argument))
        if input_names(argument) != want_inputs:
            fail("input names of %r" % argument, want_inputs, input_names(argument))

    if failures:
        print("self-test: %d failure(s)" % failures)
        return 1
    print("self-test: all cases match")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) == 3:
        with open(argv[1], "rb") as f:
            data = f.read()
        try:
            tga = decode_stream(data)
        except Refused as refusal:
            print("refused: %s" % refusal)
            return 1
        with open(argv[2], "wb") as f:
            f.write(tga)
        return 0
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
