#include "decompressor/block_decoder.h"

#include "formats/pattern.h"

namespace zub {

namespace {

template <int x>
void paint(const block_buffers& block, std::size_t column, band_buffer& band) {
    const std::uint8_t* index = block.indices.data();
    for (std::size_t i = 0; i < x; ++i) {
        rgb_value* pixel = band[i].data() + column;
        for (std::size_t j = 0; j < x; ++j) pixel[j] = block.palette[index[j]];
        index += x;
    }
}

}  // namespace

void read_block_record(byte_source& source, int block_size, int bits, int pattern_bytes, block_buffers& block) {
    read_buffered(source, block.pattern.data(), static_cast<std::size_t>(pattern_bytes));
    unpack_pattern(block_size, bits, block.pattern.data(), block.indices.data(), block.colours);
    // The palette's colours are packed triples (see tga.cpp), so they are read as one run of bytes.
    read_buffered(source, reinterpret_cast<std::uint8_t*>(block.palette.data()),
                  static_cast<std::size_t>(block.colours) * bytes_per_pixel);
}

void paint_block(const block_buffers& block, int block_size, int column, band_buffer& band) {
    // One copy per size, so that each inner loop has a fixed length.
    const auto at = static_cast<std::size_t>(column);
    switch (block_size) {
        case 2: paint<2>(block, at, band); break;
        case 3: paint<3>(block, at, band); break;
        case 4: paint<4>(block, at, band); break;
        case 5: paint<5>(block, at, band); break;
        case 6: paint<6>(block, at, band); break;
        case 7: paint<7>(block, at, band); break;
        case 8: paint<8>(block, at, band); break;
        default: break;
    }
}

}  // namespace zub
