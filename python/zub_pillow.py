"""ZUB streams in Pillow: ``import zub_pillow``, then ``Image.open("PIC.ZUB")`` and
``img.save("PIC.ZUB", block_size=4, colors=4)``.

The coding is done by libzub through ctypes; this module only moves pixels between Pillow and the
library, in Pillow's layout (R, G, B bytes, rows from the top), so a saved stream is byte for byte
what the zub program writes for the same pixels, and an opened one is the picture unzub paints.

The library is looked for, in this order: the file ZUB_LIBRARY names, when that variable is set; the
libzub.so.1 of the prefix this module was installed into; ctypes.util.find_library("zub"). The first
that loads and is of the interface this module speaks (zub_version 1.*) is used.
"""

import ctypes
import ctypes.util
import io
import numbers
import os

from PIL import Image, ImageFile

__all__ = ["ZubImageFile", "library_path"]

# Set by the install to libzub.so.1's path from this file's folder (absolute when the prefix's folders
# are); None in the source tree.
_LIBRARY_FROM_MODULE = None

# The values of include/zub.h.
_INTERFACE_VERSION = 1
_SIDE_MAX = 2048
_HEADER_SIZE = 6
_BLOCK_SIZES = range(2, 9)
_COLOR_COUNTS = (2, 4, 8, 16)
_RGB = 1
_TOP_DOWN = 2
_OK = 0
_ALL_CORES = 0


class _Header(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("block_size", ctypes.c_int),
                ("colours", ctypes.c_int)]


class _Picture(ctypes.Structure):
    _fields_ = [("pixels", ctypes.c_void_p), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("stride", ctypes.c_size_t), ("flags", ctypes.c_uint)]


class _DecodeInfo(ctypes.Structure):
    _fields_ = [("complete", ctypes.c_int), ("blocks_read", ctypes.c_long), ("trailing_bytes", ctypes.c_size_t)]


def _candidates():
    """(what the user is told was tried, what to load or None when it is not there), each looked for
    only when the one before it failed: find_library runs programs."""
    named = os.environ.get("ZUB_LIBRARY")
    if named:
        # The user's choice stands alone: falling back would hide a wrong path.
        yield "ZUB_LIBRARY=" + named, named
        return
    if _LIBRARY_FROM_MODULE is not None:
        beside = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), _LIBRARY_FROM_MODULE))
        yield beside, beside if os.path.exists(beside) else None
    yield 'ctypes.util.find_library("zub")', ctypes.util.find_library("zub")


def _load_library():
    tried = []
    for label, target in _candidates():
        if target is None:
            tried.append(label + ": not found")
            continue
        try:
            library = ctypes.CDLL(target)
            _declare(library)
            version = library.zub_version().decode("ascii", "replace")
            # The structures above are those of this interface; another one's could be laid out otherwise.
            if version.split(".")[0] != str(_INTERFACE_VERSION):
                raise OSError("libzub %s, not of interface %d" % (version, _INTERFACE_VERSION))
            return library, target
        except (OSError, AttributeError) as error:
            tried.append("%s: %s" % (label, error))
    raise ImportError("zub_pillow cannot load libzub; tried " + "; ".join(tried))


def _declare(library):
    c_int, c_size_t, c_char_p = ctypes.c_int, ctypes.c_size_t, ctypes.c_char_p
    library.zub_read_header.argtypes = [c_char_p, c_size_t, ctypes.POINTER(_Header)]
    library.zub_read_header.restype = c_int
    library.zub_stream_size_max.argtypes = [c_int, c_int, c_int, c_int]
    library.zub_stream_size_max.restype = c_size_t
    library.zub_encode.argtypes = [ctypes.POINTER(_Picture), c_int, c_int, c_int, ctypes.c_void_p, c_size_t,
                                   ctypes.POINTER(c_size_t)]
    library.zub_encode.restype = c_int
    library.zub_decode.argtypes = [c_char_p, c_size_t, ctypes.POINTER(_Picture), c_int, ctypes.POINTER(_DecodeInfo)]
    library.zub_decode.restype = c_int
    library.zub_status_text.argtypes = [c_int]
    library.zub_status_text.restype = c_char_p
    library.zub_version.argtypes = []
    library.zub_version.restype = c_char_p


_zub, library_path = _load_library()


def _status_text(status):
    return _zub.zub_status_text(status).decode("ascii", "replace")


def _read_header(data):
    header = _Header()
    return _zub.zub_read_header(data, len(data), ctypes.byref(header)), header


def _accept(prefix):
    return _read_header(prefix[:_HEADER_SIZE])[0] == _OK


class ZubImageFile(ImageFile.ImageFile):
    """A ZUB stream, decoded when opened: info holds "complete" (every block record was there),
    "blocks", "blocks_read", "trailing_bytes", "block_size" and "colors"."""

    format = "ZUB"
    format_description = "ZUB block palette stream"
    _pixels = None  # the decoded rows until load() hands them to Pillow

    def _open(self):
        # The whole stream is needed to tell whether it is complete, and the library decodes it in one call.
        data = self.fp.read()
        status, header = _read_header(data)
        if status != _OK:
            raise SyntaxError("not a ZUB stream: " + _status_text(status))
        if header.width == 0 or header.height == 0:
            raise OSError("the ZUB stream holds no pixels: its picture is %d x %d" % (header.width, header.height))
        width, height = header.width, header.height
        pixels = bytearray(3 * width * height)
        memory = (ctypes.c_char * len(pixels)).from_buffer(pixels)
        picture = _Picture(ctypes.addressof(memory), width, height, 3 * width, _RGB | _TOP_DOWN)
        info = _DecodeInfo()
        status = _zub.zub_decode(data, len(data), ctypes.byref(picture), _ALL_CORES, ctypes.byref(info))
        del memory
        if status != _OK:
            raise OSError("cannot decode the ZUB stream: " + _status_text(status))
        self.mode = "RGB"
        self._size = (width, height)
        x = header.block_size
        self.info.update(complete=bool(info.complete), blocks=(width // x) * (height // x),
                         blocks_read=info.blocks_read, trailing_bytes=info.trailing_bytes, block_size=x,
                         colors=header.colours)
        self._pixels = pixels
        self.tile = [("raw", (0, 0) + self.size, 0, ("RGB", 0, 1))]

    def load(self):
        if self._pixels is not None:
            # Pillow's raw decoder copies the decoded rows in; the stream file is no longer needed.
            if self.fp and self._exclusive_fp:
                self.fp.close()
            self.fp = io.BytesIO(self._pixels)
            self._pixels = None
        return super().load()


def _setting(params, name, allowed):
    if name not in params:
        raise ValueError("saving a ZUB stream needs %s (one of %s)" % (name, ", ".join(map(str, allowed))))
    value = params[name]
    # Whole numbers of any integer type (numpy's too), not 4.0 or "4".
    if not isinstance(value, numbers.Integral) or value not in allowed:
        raise ValueError("%s must be one of %s, not %r" % (name, ", ".join(map(str, allowed)), value))
    return value


def _save(im, fp, filename):
    block_size = _setting(im.encoderinfo, "block_size", _BLOCK_SIZES)
    colors = _setting(im.encoderinfo, "colors", _COLOR_COUNTS)
    width, height = im.size
    if not (1 <= width <= _SIDE_MAX and 1 <= height <= _SIDE_MAX):
        raise ValueError("a ZUB stream takes pictures of 1 to %d pixels a side, not %d x %d"
                         % (_SIDE_MAX, width, height))
    rgb = im if im.mode == "RGB" else im.convert("RGB")
    pixels = rgb.tobytes("raw", "RGB")
    picture = _Picture(ctypes.cast(ctypes.c_char_p(pixels), ctypes.c_void_p), width, height, 3 * width,
                       _RGB | _TOP_DOWN)
    capacity = _zub.zub_stream_size_max(width, height, block_size, colors)
    stream = ctypes.create_string_buffer(capacity)
    size = ctypes.c_size_t()
    status = _zub.zub_encode(ctypes.byref(picture), block_size, colors, _ALL_CORES, stream, capacity,
                             ctypes.byref(size))
    if status != _OK:
        raise OSError("cannot code the picture as a ZUB stream: " + _status_text(status))
    fp.write(ctypes.string_at(stream, size.value))


Image.register_open(ZubImageFile.format, ZubImageFile, _accept)
Image.register_save(ZubImageFile.format, _save)
Image.register_extension(ZubImageFile.format, ".zub")
