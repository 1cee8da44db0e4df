// The small calls of the public interface: the header, the size bound, the texts.
#include <cstdint>

#include "codec/version.h"
#include "formats/pattern.h"
#include "formats/zub_stream.h"
#include "zub.h"

// Handles the parts of the public interface that need no pixels: checking and unpacking a stream's
// header, bounding a stream's size before it is coded, and turning statuses into text. The calls
// keep no state and allocate nothing, so they can be made in any order.
extern "C" int zub_read_header(const void* stream, size_t size, zub_header* header) {
    using namespace zub;
    if (stream == nullptr || header == nullptr) return ZUB_BAD_ARGUMENT;
    if (size < stream_header_size) return ZUB_SHORT_STREAM;
    std::uint8_t bytes[stream_header_size];
    const auto* from = static_cast<const std::uint8_t*>(stream);
    for (int i = 0; i < stream_header_size; ++i) bytes[i] = from[i];
    const stream_header read = decode_stream_header(bytes);
    // The caller's header is written only after this check, so it keeps its old contents on every
    // failure.
    if (!stream_header_fits(read)) return ZUB_BAD_HEADER;
    *header = {read.width, read.height, read.block_size, read.colours};
    return ZUB_OK;
}

extern "C" size_t zub_stream_size_max(int width, int height, int block_size, int colours) {
    using namespace zub;
    const int bits = bits_per_index(colours);
    if (width < 0 || width > image_side_max || height < 0 || height > image_side_max || block_size < block_size_min ||
        block_size > block_size_max || bits == 0) {
        // Zero can only mean bad arguments, since even a picture without a whole block yields the
        // header's size.
        return 0;
    }
    const int x = block_size;
    // A block has at most as many colours as it has pixels.
    const int palette_max = colours < x * x ? colours : x * x;
    // Partial blocks are not coded: 10 by 9 pixels in blocks of 4 count as 2 * 2 = 4 blocks.
    const auto blocks = static_cast<size_t>(width / x) * static_cast<size_t>(height / x);
    return stream_header_size + blocks * static_cast<size_t>(pattern_byte_count(x, bits) + bytes_per_pixel * palette_max);
}

extern "C" const char* zub_status_text(int status) {
    switch (status) {
        case ZUB_OK: return "success";
        case ZUB_BAD_ARGUMENT: return "bad argument";
        case ZUB_BAD_HEADER: return "not the header of a ZUB stream";
        case ZUB_SHORT_STREAM: return "stream shorter than its header";
        case ZUB_NO_ROOM: return "not enough room for the stream";
        default: return "unknown status";
    }
}

extern "C" const char* zub_version(void) { return ZUB_VERSION_TEXT; }
