#!/usr/bin/python3
"""The Pillow plugin zub_pillow against the zub and unzub programs.

Opened streams must be exactly unzub's pictures (the right way up, cut streams by the repeat rule),
saved pictures exactly zub's streams, damaged input an exception of Pillow's kind, and the library must
be found the ways the module promises.

Usage: pillow_plugin_test.py ZUB UNZUB, with ZUB_LIBRARY naming the build's libzub.so.1, PYTHONPATH
the folder of zub_pillow.py and ZUB_TEST_CC a C compiler.
"""

import ctypes.util
import enum
import io
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
from PIL import Image, UnidentifiedImageError  # noqa: E402

import zub_pillow  # noqa: E402

ZUB = UNZUB = None
TGA_HEADER_SIZE = 18
STREAM_HEADER_SIZE = 6
BITS_PER_INDEX = {2: 1, 4: 2, 8: 3, 16: 4}


def picture(width, height, seed, levels=5):
    """Top-down R, G, B rows of few levels, so that clustering meets ties and repeated colours, with
    distinct channels so that a swap or a flip shows."""
    rng = random.Random(seed)
    steps = [round(255 * i / (levels - 1)) for i in range(levels)]
    return bytes(rng.choice(steps) if i % 3 else rng.randrange(256) for i in range(3 * width * height))


def tga(width, height, rgb):
    """The plain bottom-up 24-bit TGA file of top-down R, G, B rows."""
    header = bytearray(TGA_HEADER_SIZE)
    header[2] = 2
    struct.pack_into("<hh", header, 12, width, height)
    header[16] = 24
    rows = [rgb[3 * width * t:3 * width * (t + 1)] for t in range(height)]
    body = b"".join(bytes(row[i + 2 - 2 * (i % 3)] for i in range(len(row))) for row in reversed(rows))
    return bytes(header) + body


def rgb_of_tga(data):
    """(width, height, top-down R, G, B rows) of a plain bottom-up TGA file as unzub writes it."""
    width, height = struct.unpack_from("<hh", data, 12)
    body = data[TGA_HEADER_SIZE:]
    stride = 3 * width
    rows = [body[stride * r:stride * (r + 1)] for r in range(height)]
    swapped = (bytes(row[i + 2 - 2 * (i % 3)] for i in range(len(row))) for row in reversed(rows))
    return width, height, b"".join(swapped)


def run(command, folder):
    return subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=120)


def zub_stream(width, height, rgb, x, y):
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "PIC.TGA"), "wb") as f:
            f.write(tga(width, height, rgb))
        result = run([ZUB, "PIC.TGA", str(x), str(y)], folder)
        if result.returncode != 0:
            raise AssertionError("zub failed: %r" % result.stdout[-300:])
        with open(os.path.join(folder, "PIC.ZUB"), "rb") as f:
            return f.read()


def unzub_picture(stream):
    """(width, height, rows) of unzub's picture of the stream, or None when unzub refuses it."""
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "PIC.ZUB"), "wb") as f:
            f.write(stream)
        if run([UNZUB, "PIC.ZUB"], folder).returncode != 0:
            return None
        with open(os.path.join(folder, "PIC.TGA"), "rb") as f:
            return rgb_of_tga(f.read())


def record_ends(stream):
    """The offset after each whole block record, found by walking the records."""
    width, height, x, y = struct.unpack_from("<hhBB", stream)
    bits = BITS_PER_INDEX[y]
    pattern_size = (x * x * bits + 7) // 8
    ends, at = [], STREAM_HEADER_SIZE
    for _ in range((width // x) * (height // x)):
        if at + pattern_size > len(stream):
            break
        value = int.from_bytes(stream[at:at + pattern_size], "little")
        colours = max((value >> (i * bits)) & ((1 << bits) - 1) for i in range(x * x)) + 1
        if at + pattern_size + 3 * colours > len(stream):
            break
        at += pattern_size + 3 * colours
        ends.append(at)
    return ends


def first_difference(pixels, expected):
    """None when the pixels are the expected ones, else where they first differ (a short message that
    unittest need not diff)."""
    if pixels == expected:
        return None
    at = next((i for i, (a, b) in enumerate(zip(pixels, expected)) if a != b), min(len(pixels), len(expected)))
    return "pixels differ from byte %d of %d (%r, expected %r)" % (at, len(expected), pixels[at:at + 6],
                                                                   expected[at:at + 6])


def opened(data):
    with Image.open(io.BytesIO(data)) as image:
        image.load()
        return image.mode, image.size, image.tobytes(), dict(image.info)


# (width, height, x, y): every x and y, odd sizes cut to a multiple of x, a picture of one block.
CODED = [(7, 5, 2, 2), (37, 29, 3, 4), (45, 35, 4, 8), (19, 23, 5, 16), (50, 17, 6, 2), (30, 31, 7, 4),
         (41, 33, 8, 16), (8, 8, 8, 8), (64, 11, 2, 16), (13, 40, 3, 8)]


class PictureCase(unittest.TestCase):
    def assert_painted(self, size, pixels, painted):
        """size and pixels as unzub's (width, height, rows)."""
        self.assertIsNotNone(painted, "unzub refuses the stream")
        self.assertEqual(size, painted[:2])
        self.assertIsNone(first_difference(pixels, painted[2]))


class OpenTest(PictureCase):
    def test_streams_zub_writes_open_as_unzub_paints_them(self):
        for number, (width, height, x, y) in enumerate(CODED):
            with self.subTest(width=width, height=height, x=x, y=y):
                stream = zub_stream(width, height, picture(width, height, number), x, y)
                mode, size, pixels, info = opened(stream)
                self.assertEqual((mode, size), ("RGB", (width // x * x, height // x * x)))
                self.assert_painted(size, pixels, unzub_picture(stream))
                blocks = (width // x) * (height // x)
                self.assertEqual(info, {"complete": True, "blocks": blocks, "blocks_read": blocks,
                                        "trailing_bytes": 0, "block_size": x, "colors": y})

    def test_pictures_of_few_colours_come_back_whole_the_right_way_up(self):
        # At most y colours in a block code losslessly; the coded area is the bottom-left corner.
        width, height, x, y = 11, 10, 3, 4
        rows = [[(40 * (c // x) % 256, 255 - 20 * (t // 2), 7 * t) for c in range(width)] for t in range(height)]
        rgb = bytes(v for row in rows for pixel in row for v in pixel)
        original = Image.frombytes("RGB", (width, height), rgb)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "PIC.ZUB")
            original.save(path, block_size=x, colors=y)
            with Image.open(path) as image:
                self.assertEqual(image.format, "ZUB")
                expected = original.crop((0, height - 9, 9, height)).tobytes()
                self.assertIsNone(first_difference(image.tobytes(), expected))

    def test_recognised_by_header_not_by_name(self):
        stream = zub_stream(9, 6, picture(9, 6, 1), 3, 2)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "picture.bin")
            with open(path, "wb") as f:
                f.write(stream)
            with Image.open(path) as image:
                self.assertEqual((image.format, image.size), ("ZUB", (9, 6)))
        self.assertEqual(Image.registered_extensions()[".zub"], "ZUB")

    def test_other_formats_stay_with_their_own_plugins(self):
        rgb = picture(12, 8, 2)
        image = Image.frombytes("RGB", (12, 8), rgb)
        for format in ("PNG", "BMP", "TGA", "PPM", "GIF", "TIFF"):
            with self.subTest(format=format):
                data = io.BytesIO()
                image.save(data, format=format)
                with Image.open(io.BytesIO(data.getvalue())) as back:
                    self.assertEqual(back.format, format)
        with Image.open(io.BytesIO(tga(12, 8, rgb))) as back:
            self.assertEqual(back.format, "TGA")
            self.assertIsNone(first_difference(back.tobytes(), rgb))


class SaveTest(unittest.TestCase):
    # CODED, and pictures narrower or lower than the block (the 6-byte stream) or 2048 wide.
    SIZES = CODED + [(3, 9, 4, 4), (9, 3, 4, 2), (1, 1, 2, 2), (7, 7, 8, 16), (2048, 5, 4, 2)]

    def test_streams_are_zub_s_bytes(self):
        for number, (width, height, x, y) in enumerate(self.SIZES):
            with self.subTest(width=width, height=height, x=x, y=y):
                rgb = picture(width, height, 100 + number)
                expected = zub_stream(width, height, rgb, x, y)
                if width < x or height < x:
                    self.assertEqual(len(expected), STREAM_HEADER_SIZE)
                with tempfile.TemporaryDirectory() as folder:
                    path = os.path.join(folder, "pic.zub")
                    Image.frombytes("RGB", (width, height), rgb).save(path, block_size=x, colors=y)
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), expected)

    def test_any_mode_is_coded_as_its_rgb_picture(self):
        base = Image.frombytes("RGB", (21, 14), picture(21, 14, 7))
        for mode in ("L", "P", "RGBA", "CMYK", "1", "LA", "I", "F", "YCbCr"):
            with self.subTest(mode=mode):
                image = base.convert(mode)
                rgb = image.convert("RGB").tobytes()
                data = io.BytesIO()
                image.save(data, format="ZUB", block_size=3, colors=8)
                self.assertEqual(data.getvalue(), zub_stream(21, 14, rgb, 3, 8))

    def test_settings_out_of_range_are_refused_by_name(self):
        image = Image.frombytes("RGB", (8, 8), picture(8, 8, 3))
        cases = [({}, "block_size"), ({"colors": 4}, "block_size"), ({"block_size": 4}, "colors")]
        for bad in (1, 9, 0, -4, "4", 4.0, True, None):
            cases.append(({"block_size": bad, "colors": 4}, "block_size"))
        for bad in (0, 1, 3, 5, 32, "4", 4.0, None):
            cases.append(({"block_size": 4, "colors": bad}, "colors"))
        for options, named in cases:
            with self.subTest(options=options):
                data = io.BytesIO()
                with self.assertRaises(ValueError) as raised:
                    image.save(data, format="ZUB", **options)
                self.assertIn(named, str(raised.exception))
                self.assertEqual(data.getvalue(), b"")

    def test_integers_of_other_types_are_taken(self):
        image = Image.frombytes("RGB", (8, 8), picture(8, 8, 4))
        setting = enum.IntEnum("setting", {"X": 4, "Y": 8})
        plain, other = io.BytesIO(), io.BytesIO()
        image.save(plain, format="ZUB", block_size=4, colors=8)
        image.save(other, format="ZUB", block_size=setting.X, colors=setting.Y)
        self.assertEqual(other.getvalue(), plain.getvalue())

    def test_sides_above_2048_or_empty_are_refused(self):
        for size in ((2049, 4), (4, 2049), (0, 4), (4, 0)):
            with self.subTest(size=size):
                data = io.BytesIO()
                with self.assertRaises(ValueError) as raised:
                    Image.new("RGB", size).save(data, format="ZUB", block_size=2, colors=2)
                self.assertIn("2048", str(raised.exception))
                self.assertEqual(data.getvalue(), b"")


class DamagedTest(PictureCase):
    @classmethod
    def setUpClass(cls):
        cls.stream = zub_stream(17, 14, picture(17, 14, 5), 3, 8)

    def assert_refused(self, data):
        with self.assertRaises(UnidentifiedImageError):
            Image.open(io.BytesIO(data))
        # The plugin itself, asked directly, refuses as Pillow's own plugins do.
        with self.assertRaises(SyntaxError):
            zub_pillow.ZubImageFile(io.BytesIO(data))

    def test_bad_and_short_headers_are_refused(self):
        good = struct.pack("<hhBB", 8, 4, 4, 4) + bytes(40)

        def header(width=8, height=4, x=4, y=4):
            return struct.pack("<hhBB", width, height, x, y) + good[STREAM_HEADER_SIZE:]

        cases = {"empty": b"", "x 1": header(x=1), "x 9": header(x=9), "y 3": header(y=3), "y 32": header(y=32),
                 "y 0": header(y=0), "W not a multiple of x": header(width=6), "W 2052": header(width=2052),
                 "W negative": header(width=-4), "H 4096": header(height=4096), "H negative": header(height=-8),
                 "text": b"hello, world\n"}
        for n in range(1, STREAM_HEADER_SIZE):
            cases["%d bytes" % n] = good[:n]
        for name, data in cases.items():
            with self.subTest(name):
                self.assertIsNone(unzub_picture(data), "unzub takes it")
                self.assert_refused(data)

    def test_pictures_of_no_pixels_are_refused_so(self):
        for width, height in ((0, 8), (8, 0), (0, 0)):
            with self.subTest(width=width, height=height):
                with self.assertRaisesRegex(OSError, "holds no pixels"):
                    Image.open(io.BytesIO(struct.pack("<hhBB", width, height, 4, 2)))

    def test_cut_streams_open_by_the_repeat_rule(self):
        ends = record_ends(self.stream)
        self.assertEqual(ends[-1], len(self.stream))
        blocks = len(ends)
        band = 17 // 3
        # (where the stream ends, the whole records before it)
        cuts = [(STREAM_HEADER_SIZE, 0), (STREAM_HEADER_SIZE + 1, 0), (ends[0], 1), (ends[0] + 2, 1),
                (ends[band - 1], band), (ends[band] - 1, band), (ends[-2], blocks - 1),
                (len(self.stream) - 1, blocks - 1)]
        for end, whole in cuts:
            with self.subTest(end=end):
                data = self.stream[:end]
                mode, size, pixels, info = opened(data)
                self.assert_painted(size, pixels, unzub_picture(data))
                self.assertEqual((info["complete"], info["blocks_read"], info["blocks"]), (False, whole, blocks))

    def test_bytes_after_the_last_record_are_counted_and_left(self):
        whole = opened(self.stream)[2]
        for extra in (b"\0", b"\xff" * 7, self.stream):
            with self.subTest(extra=len(extra)):
                mode, size, pixels, info = opened(self.stream + extra)
                self.assertIsNone(first_difference(pixels, whole))
                self.assertEqual((info["complete"], info["trailing_bytes"]), (True, len(extra)))

    def test_every_cut_and_header_byte_as_unzub_takes_it(self):
        # unzub is the judge: what it refuses must not open, what it paints must open to its picture.
        stream = zub_stream(7, 6, picture(7, 6, 9), 2, 4)
        damaged = [stream[:end] for end in range(len(stream))]
        for offset in range(STREAM_HEADER_SIZE):
            for value in (0x00, 0x01, 0x02, 0x03, 0x07, 0x08, 0x10, 0x80, 0xFF):
                changed = bytearray(stream)
                changed[offset] = value
                damaged.append(bytes(changed))
        for data in damaged:
            with self.subTest(data=data[:STREAM_HEADER_SIZE].hex(), size=len(data)):
                painted = unzub_picture(data)
                if painted is None:
                    self.assert_refused(data)
                elif painted[0] == 0 or painted[1] == 0:
                    with self.assertRaisesRegex(OSError, "holds no pixels"):
                        Image.open(io.BytesIO(data))
                else:
                    mode, size, pixels, info = opened(data)
                    self.assert_painted(size, pixels, painted)


class InterfaceTest(unittest.TestCase):
    def test_the_module_s_values_are_those_of_zub_h(self):
        header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "include", "zub.h")
        with open(header) as f:
            defined = dict(re.findall(r"^#define ZUB_(\w+) (\d+)u?\b", f.read(), re.MULTILINE))
        module = {"SIDE_MAX": zub_pillow._SIDE_MAX, "HEADER_SIZE": zub_pillow._HEADER_SIZE,
                  "BLOCK_SIZE_MIN": zub_pillow._BLOCK_SIZES[0], "BLOCK_SIZE_MAX": zub_pillow._BLOCK_SIZES[-1],
                  "RGB": zub_pillow._RGB, "TOP_DOWN": zub_pillow._TOP_DOWN,
                  "INTERFACE_VERSION": zub_pillow._INTERFACE_VERSION}
        self.assertEqual({name: int(defined[name]) for name in module}, module)


class LibraryLookupTest(unittest.TestCase):
    """The module imported in a fresh interpreter under a given environment."""

    def imported(self, **settings):
        environment = {k: v for k, v in os.environ.items() if k not in ("ZUB_LIBRARY", "LD_LIBRARY_PATH")}
        environment.update(settings)
        probe = ("import zub_pillow, os\n"
                 "maps = open('/proc/self/maps').read().split()\n"
                 "print(sorted({os.path.realpath(p) for p in maps if os.path.basename(p).startswith('libzub.so')}))")
        return subprocess.run([sys.executable, "-c", probe], env=environment, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=60)

    def test_zub_library_names_the_file_and_a_wrong_one_is_an_import_error(self):
        library = os.path.realpath(os.environ["ZUB_LIBRARY"])
        loaded = self.imported(ZUB_LIBRARY=library)
        self.assertEqual(loaded.stdout.strip(), repr([library]), loaded.stderr)
        libc = ctypes.util.find_library("c")
        for wrong in ("/nonexistent/libzub.so.1", libc):
            with self.subTest(wrong=wrong):
                refused = self.imported(ZUB_LIBRARY=wrong)
                self.assertNotEqual(refused.returncode, 0)
                self.assertIn("ImportError: zub_pillow cannot load libzub; tried ZUB_LIBRARY=" + wrong,
                              refused.stderr)

    def test_a_library_of_another_interface_is_refused(self):
        # A stand-in with the calls of zub.h whose zub_version tells the version.
        calls = ("int zub_read_header(void) { return 0; }\nint zub_stream_size_max(void) { return 0; }\n"
                 "int zub_encode(void) { return 0; }\nint zub_decode(void) { return 0; }\n"
                 "const char* zub_status_text(void) { return \"\"; }\n")
        with tempfile.TemporaryDirectory() as folder:
            for version, taken in (("1.7", True), ("2.0", False), ("10.1", False), ("0.1", False)):
                with self.subTest(version=version):
                    source, library = os.path.join(folder, "stand_in.c"), os.path.join(folder, "libzub.so." + version)
                    with open(source, "w") as f:
                        f.write(calls + "const char* zub_version(void) { return \"%s\"; }\n" % version)
                    subprocess.run([os.environ["ZUB_TEST_CC"], "-shared", "-fPIC", "-o", library, source], check=True)
                    result = self.imported(ZUB_LIBRARY=library)
                    if taken:
                        self.assertEqual(result.stdout.strip(), repr([library]), result.stderr)
                    else:
                        self.assertIn("tried ZUB_LIBRARY=%s: libzub %s, not of interface 1" % (library, version),
                                      result.stderr)

    def test_found_by_find_library_else_an_import_error_naming_what_was_tried(self):
        library = os.path.realpath(os.environ["ZUB_LIBRARY"])
        loaded = self.imported(LD_LIBRARY_PATH=os.path.dirname(library))
        self.assertEqual(loaded.stdout.strip(), repr([library]), loaded.stderr)
        nowhere = self.imported()
        if nowhere.returncode == 0:
            self.skipTest("a libzub is installed where the system finds it: %s" % nowhere.stdout.strip())
        self.assertIn('ImportError: zub_pillow cannot load libzub; tried ctypes.util.find_library("zub"): not found',
                      nowhere.stderr)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__.strip())
    ZUB, UNZUB = (os.path.abspath(path) for path in sys.argv[1:3])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:])
