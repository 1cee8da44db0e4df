/*
 * Converts the stream header between struct and bytes, and tests its limits. Decoding checks
 * nothing, so stream_header_fits must pass before the values are relied on.
 */
#include "formats/zub_stream.h"

#include <cstring>

#include "formats/byte_order.h"
#include "formats/pattern.h"

namespace zub {

void encode_stream_header(const stream_header& header, std::uint8_t (&bytes)[stream_header_size]) {
    put_u16le(bytes + 0, static_cast<std::uint16_t>(header.width));
    put_u16le(bytes + 2, static_cast<std::uint16_t>(header.height));
    bytes[4] = header.block_size;
    bytes[5] = header.colours;
}

stream_header decode_stream_header(const std::uint8_t (&bytes)[stream_header_size]) {
    stream_header header{};
    // The cast restores the sign: bytes FF FF give -1, which stream_header_fits refuses.
    header.width = static_cast<std::int16_t>(get_u16le(bytes + 0));
    header.height = static_cast<std::int16_t>(get_u16le(bytes + 2));
    header.block_size = bytes[4];
    header.colours = bytes[5];
    return header;
}

bool stream_header_fits(const stream_header& header) {
    const int x = header.block_size;
    // Leaving here on a block size of 0 also keeps side % x below from dividing by zero.
    if (x < block_size_min || x > block_size_max || bits_per_index(header.colours) == 0) return false;
    auto side_fits = [x](int side) { return side >= 0 && side <= image_side_max && side % x == 0; };
    return side_fits(header.width) && side_fits(header.height);
}

}  // namespace zub
