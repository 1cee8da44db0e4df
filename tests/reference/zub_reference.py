#!/usr/bin/env python3
"""Reference ZUB encoder, written for cross-checking the C++ `zub` program.

It follows the block colour reduction step by step in plain Python, without
any attempt at speed, so that the C++ output can be compared with it byte for
byte.  Standard library only.

Usage:
    zub_reference.py --self-test
    zub_reference.py IN.TGA x y OUT.ZUB
"""

import struct
import sys

TGA_HEADER_SIZE = 18

# Colours per block -> bits per palette index.
BITS_PER_INDEX = {2: 1, 4: 2, 8: 3, 16: 4}

# Starting value of the best distance in a merge pass; only distances strictly
# below it can be chosen.
NO_PAIR_DISTANCE = 32767


class TgaError(ValueError):
    pass


TGA_RAW_TRUE_COLOUR = 2
TGA_RLE_TRUE_COLOUR = 10
TGA_TOP_DOWN = 0x20  # descriptor bit 5; bit 4 (right to left) is ignored


def decode_rle(data, pos, count):
    """Decodes count pixels of run-length packets starting at data[pos]."""
    pixels = []
    while len(pixels) < count:
        if pos >= len(data):
            raise TgaError("run-length data truncated")
        head = data[pos]
        pos += 1
        n = (head & 0x7F) + 1
        if len(pixels) + n > count:
            raise TgaError("run-length packet past the last pixel")
        if head & 0x80:
            if pos + 3 > len(data):
                raise TgaError("run-length data truncated")
            pixels.extend([tuple(data[pos:pos + 3])] * n)
            pos += 3
        else:
            if pos + 3 * n > len(data):
                raise TgaError("run-length data truncated")
            for k in range(n):
                pixels.append(tuple(data[pos + 3 * k:pos + 3 * k + 3]))
            pos += 3 * n
    return pixels


def parse_tga(data):
    """Returns (width, height, rows); rows[r][c] is a 3-tuple of the stored bytes.

    The pixel data follows the header, the ID field and the colour map (if the colour map type is
    not 0: length entries of entry-size bits, each rounded up to bytes). Types 2 (raw) and 10
    (run-length) are read. rows are in coding order, the bottom row of the picture first: a file
    whose descriptor has bit 5 set stores them from the top down and is turned over. The whole
    picture must be present.
    """
    if len(data) < TGA_HEADER_SIZE:
        raise TgaError("file shorter than the TGA header")
    id_length, map_type, image_type = data[0], data[1], data[2]
    map_length = struct.unpack_from("<H", data, 5)[0]
    map_bits = data[7]
    width, height = struct.unpack_from("<hh", data, 12)
    depth = data[16]
    descriptor = data[17]
    if image_type not in (TGA_RAW_TRUE_COLOUR, TGA_RLE_TRUE_COLOUR):
        raise TgaError("image type %d, only 2 and 10 are supported" % image_type)
    if depth != 24:
        raise TgaError("pixel depth %d, only 24 is supported" % depth)
    if width < 0 or height < 0:
        raise TgaError("negative picture size")
    pos = TGA_HEADER_SIZE + id_length
    if map_type != 0:
        pos += map_length * ((map_bits + 7) // 8)
    count = width * height
    if image_type == TGA_RLE_TRUE_COLOUR:
        pixels = decode_rle(data, pos, count)
    else:
        if len(data) < pos + count * 3:
            raise TgaError("pixel data truncated")
        pixels = [tuple(data[pos + 3 * k:pos + 3 * k + 3]) for k in range(count)]
    rows = [pixels[r * width:(r + 1) * width] for r in range(height)]
    if descriptor & TGA_TOP_DOWN:
        rows.reverse()
    return width, height, rows


def make_tga(width, height, rows):
    """Builds a 24-bit uncompressed TGA; rows in file order, pixels as 3-tuples."""
    header = bytearray(TGA_HEADER_SIZE)
    header[2] = 2  # uncompressed true colour
    struct.pack_into("<hh", header, 12, width, height)
    header[16] = 24
    body = bytearray()
    for r in range(height):
        for c in range(width):
            body.extend(rows[r][c])
    return bytes(header) + bytes(body)


def reduce_block(colours, y):
    """Reduces one block to at most y colours.

    colours: list of n = x*x 3-tuples in pixel-number order (r*x + c).
    Returns (palette, indices); palette has exactly max(indices) + 1 entries.
    """
    n = len(colours)
    colour = [list(c) for c in colours]
    label = list(range(n))
    weight = [1] * n
    k = n

    # Identical colours form one group from the start.
    for i in range(n - 1):
        for j in range(i + 1, n):
            if label[i] != label[j] and colour[i] == colour[j]:
                s = weight[i] + weight[j]
                li, lj = label[i], label[j]
                for p in range(n):
                    if label[p] == li or label[p] == lj:
                        weight[p] = s
                        label[p] = i
                k -= 1

    # Weighted distances, computed once from the grouped weights and the
    # original colours; pairs of equal colour have none.  Kept as a list in
    # pair scan order.
    pairs = []
    for i in range(n - 1):
        wi = weight[i]
        ci = colour[i]
        for j in range(i + 1, n):
            cj = colour[j]
            if ci == cj:
                continue
            wj = weight[j]
            d = 0
            for comp in range(3):
                d += abs(wi * ci[comp] - wj * cj[comp])
            assert d <= 0xFFFF
            pairs.append((i, j, d))

    while k > y:
        best = NO_PAIR_DISTANCE
        chosen = None
        for i, j, d in pairs:
            if label[i] != label[j] and d < best:
                chosen = (i, j)
                best = d
        if chosen is None:
            # Cannot happen with at most 64 pixels: two groups of weight
            # 42 or less always remain.
            raise AssertionError("no pair left to merge")
        a, b = chosen
        wa, wb = weight[a], weight[b]
        s = wa + wb
        merged = [(colour[a][comp] * wa + colour[b][comp] * wb) // s for comp in range(3)]
        k -= 1
        la, lb = label[a], label[b]
        for p in range(n):
            if label[p] == la:
                colour[p] = list(merged)
                weight[p] = s
            elif label[p] == lb:
                colour[p] = list(merged)
                weight[p] = s
                label[p] = la

    palette = [tuple(colour[p]) for p in range(n) if label[p] == p]
    assert len(palette) == k

    indices = [0] * n
    for m, entry in enumerate(palette):
        for p in range(n):
            if tuple(colour[p]) == entry:
                indices[p] = m

    used = max(indices) + 1
    return palette[:used], indices


def pack_indices(indices, bits):
    """Packs indices lowest bit first; pixel i uses bits i*bits .. i*bits+bits-1."""
    out = bytearray((len(indices) * bits + 7) // 8)
    for i, value in enumerate(indices):
        assert 0 <= value < (1 << bits)
        for t in range(bits):
            if (value >> t) & 1:
                q = i * bits + t
                out[q // 8] |= 1 << (q % 8)
    return bytes(out)


def encode_rows(width, height, rows, x, y):
    if y not in BITS_PER_INDEX:
        raise ValueError("colours per block must be one of 2, 4, 8, 16")
    if not 1 <= x <= 8:
        raise ValueError("block size must be 1..8")
    bits = BITS_PER_INDEX[y]
    coded_w = (width // x) * x
    coded_h = (height // x) * x
    out = bytearray(struct.pack("<hhBB", coded_w, coded_h, x, y))
    for top in range(0, coded_h, x):
        for left in range(0, coded_w, x):
            block = [rows[top + r][left + c] for r in range(x) for c in range(x)]
            palette, indices = reduce_block(block, y)
            out += pack_indices(indices, bits)
            for entry in palette:
                out += bytes(entry)
    return bytes(out)


def encode_tga(data, x, y):
    """Encodes TGA file contents (bytes) into a ZUB stream (bytes)."""
    width, height, rows = parse_tga(data)
    return encode_rows(width, height, rows, x, y)


# ---------------------------------------------------------------------------
# Self-test: hand-worked cases.

def _grey(v):
    return (v, v, v)


REDUCTION_CASES = [
    # (name, x, y, pixels, expected palette, expected indices)
    ("single colour block",
     8, 2, [(12, 34, 56)] * 64,
     [(12, 34, 56)], [0] * 64),
    ("three colours fit, no merge",
     3, 4, [(1, 2, 3), (4, 5, 6), (7, 8, 9)] * 3,
     [(1, 2, 3), (4, 5, 6), (7, 8, 9)], [0, 1, 2] * 3),
    ("two outliers merge, heavy white untouched",
     8, 2, [_grey(255)] * 62 + [_grey(0), _grey(64)],
     [_grey(255), _grey(32)], [0] * 62 + [1, 1]),
    ("first of tied distances wins, merged weight carries over",
     2, 2, [(10, 10, 10), (20, 10, 10), (30, 10, 10), (40, 10, 10)],
     [(20, 10, 10), (40, 10, 10)], [0, 0, 0, 1]),
    ("two natural pairs",
     2, 2, [(5, 0, 0), (6, 0, 0), (200, 200, 200), (250, 250, 250)],
     [(5, 0, 0), (225, 225, 225)], [0, 0, 1, 1]),
    ("merged group takes the label of the first pixel of the pair",
     2, 2, [(70, 10, 30), (20, 90, 0), (10, 20, 20), (50, 10, 20)],
     [(20, 90, 0), (43, 13, 23)], [1, 0, 1, 1]),
    ("duplicates joined first, stale distances drive the merges",
     3, 2, [(100, 0, 0), (0, 0, 0), (5, 0, 0), (100, 0, 0), (6, 0, 0),
            (200, 200, 200), (0, 0, 0), (7, 0, 0), (100, 0, 0)],
     [(39, 0, 0), (200, 200, 200)], [0, 0, 0, 0, 0, 1, 0, 0, 0]),
    ("merge yields a colour already in the palette, last entry wins",
     3, 2, [(18, 12, 11), (20, 2, 6), (18, 12, 11), (29, 26, 12), (16, 8, 15),
            (20, 2, 6), (16, 8, 15), (18, 12, 11), (14, 30, 16)],
     [(18, 12, 11), (18, 12, 11)], [1] * 9),
]

PACKING_CASES = [
    # (bits, x, indices, expected bytes)
    (1, 2, [1, 0, 1, 1], bytes([0x0D])),
    (3, 2, [5, 2, 7, 1], bytes([0xD5, 0x03])),
    (4, 2, [10, 3, 15, 1], bytes([0x3A, 0x1F])),
    (2, 3, [1, 2, 3, 0, 1, 2, 3, 0, 3], bytes([0x39, 0x39, 0x03])),
]

A, B, C, D, E = (1, 2, 3), (9, 9, 9), (40, 50, 60), (70, 80, 90), (200, 200, 200)

STREAM_CASES = [
    # (name, width, height, rows in file order, x, y, expected stream)
    ("3x2 source, one 2x2 block, last column dropped",
     3, 2, [[A, A, E], [B, B, E]], 2, 2,
     bytes([2, 0, 2, 0, 2, 2, 0x0C]) + bytes(A) + bytes(B)),
    ("blocks in bands from the first row, left to right",
     5, 5, [[A, A, B, B, E], [A, A, B, B, E], [C, C, D, D, E], [C, C, D, D, E],
            [E] * 5], 2, 4,
     bytes([4, 0, 4, 0, 2, 4])
     + bytes([0]) + bytes(A) + bytes([0]) + bytes(B)
     + bytes([0]) + bytes(C) + bytes([0]) + bytes(D)),
    ("picture narrower than a block gives an empty stream",
     1, 3, [[A], [B], [C]], 2, 2,
     bytes([0, 0, 2, 0, 2, 2])),
]


def _tga_layout(width, height, stored_rows, image_type=2, descriptor=0, prefix=b"", map_fields=(0, 0, 0)):
    """A TGA file written byte by byte: prefix is the ID field and colour map as they stand."""
    map_type, map_length, map_bits = map_fields
    header = bytearray(TGA_HEADER_SIZE)
    header[0] = len(prefix) - (map_length * ((map_bits + 7) // 8) if map_type else 0)
    header[1] = map_type
    header[2] = image_type
    struct.pack_into("<H", header, 5, map_length)
    header[7] = map_bits
    struct.pack_into("<hh", header, 12, width, height)
    header[16] = 24
    header[17] = descriptor
    return bytes(header) + prefix + bytes(stored_rows)


# A 3 x 3 picture, rows from the bottom: A A B / C C C / D E D; coded 2 x 2 the bottom two rows.
_BOTTOM_UP_RAW = bytes(A + A + B + C + C + C + D + E + D)
_TOP_DOWN_RAW = bytes(D + E + D + C + C + C + A + A + B)
# Packets: run of 2 A; raw B, C; run of 2 C across no row end; raw D, E, D.
_BOTTOM_UP_RLE = bytes([0x81]) + bytes(A) + bytes([0x01]) + bytes(B + C) + bytes([0x81]) + bytes(C) \
    + bytes([0x02]) + bytes(D + E + D)
# Top down: raw D, E, D, C; run of 2 C, run of 2 A, raw B: runs and raw packets across row ends.
_TOP_DOWN_RLE = bytes([0x03]) + bytes(D + E + D + C) + bytes([0x81]) + bytes(C) + bytes([0x81]) + bytes(A) \
    + bytes([0x00]) + bytes(B)
_PREFIX = b"an ID" + bytes(range(6))  # ID field of 5 bytes, colour map of 3 entries of 15 bits

LAYOUT_PLAIN = _tga_layout(3, 3, _BOTTOM_UP_RAW)
LAYOUT_CASES = [
    # (name, file): each codes like LAYOUT_PLAIN
    ("ID field and colour map", _tga_layout(3, 3, _BOTTOM_UP_RAW, prefix=_PREFIX, map_fields=(1, 3, 15))),
    ("map lengths without a map", _tga_layout(3, 3, _BOTTOM_UP_RAW, map_fields=(0, 3, 24))),
    ("run-length", _tga_layout(3, 3, _BOTTOM_UP_RLE, image_type=10)),
    ("top-down", _tga_layout(3, 3, _TOP_DOWN_RAW, descriptor=0x20)),
    ("top-down run-length, ID and map, bit 4",
     _tga_layout(3, 3, _TOP_DOWN_RLE, image_type=10, descriptor=0x30, prefix=_PREFIX, map_fields=(1, 3, 15))),
]
BROKEN_CASES = [
    ("colour-mapped", _tga_layout(3, 3, _BOTTOM_UP_RAW, image_type=1)),
    ("run past the last pixel", _tga_layout(3, 3, _BOTTOM_UP_RLE[:-10] + bytes([0x83]) + bytes(D), image_type=10)),
    ("run-length data cut", _tga_layout(3, 3, _BOTTOM_UP_RLE[:-1], image_type=10)),
    ("raw data behind the ID field cut", _tga_layout(3, 3, _BOTTOM_UP_RAW[:-1], prefix=b"ID")),
]


def self_test():
    failures = 0

    def fail(what, expected, got):
        nonlocal failures
        failures += 1
        print("FAIL %s\n  expected %r\n  got      %r" % (what, expected, got))

    for name, x, y, pixels, want_palette, want_indices in REDUCTION_CASES:
        assert len(pixels) == x * x, name
        palette, indices = reduce_block(pixels, y)
        if palette != want_palette:
            fail("palette: " + name, want_palette, palette)
        if indices != want_indices:
            fail("indices: " + name, want_indices, indices)

    for bits, x, indices, want in PACKING_CASES:
        assert len(indices) == x * x
        got = pack_indices(indices, bits)
        if got != want:
            fail("packing %d bits, x=%d, %r" % (bits, x, indices), want.hex(" "), got.hex(" "))

    for name, width, height, rows, x, y, want in STREAM_CASES:
        got = encode_tga(make_tga(width, height, rows), x, y)
        if got != want:
            fail("stream: " + name, want.hex(" "), got.hex(" "))

    for name, data in LAYOUT_CASES:
        want = encode_tga(LAYOUT_PLAIN, 2, 4)
        try:
            got = encode_tga(data, 2, 4)
        except TgaError as error:
            got = "TgaError: %s" % error
        if got != want:
            fail("layout: " + name, want.hex(" "), got if isinstance(got, str) else got.hex(" "))

    for name, data in BROKEN_CASES:
        try:
            parse_tga(data)
            fail("refused: " + name, "TgaError", "accepted")
        except TgaError:
            pass

    tga = make_tga(2, 1, [[A, B]])
    if parse_tga(tga) != (2, 1, [[A, B]]):
        fail("TGA round trip", (2, 1, [[A, B]]), parse_tga(tga))
    bad_depth = bytearray(tga)
    bad_depth[16] = 32
    try:
        parse_tga(bytes(bad_depth))
        fail("32-bit TGA rejected", "TgaError", "accepted")
    except TgaError:
        pass

    if failures:
        print("self-test: %d failure(s)" % failures)
        return 1
    print("self-test: all cases match")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) == 5:
        with open(argv[1], "rb") as f:
            data = f.read()
        stream = encode_tga(data, int(argv[2]), int(argv[3]))
        with open(argv[4], "wb") as f:
            f.write(stream)
        return 0
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
