#include "decompressor/block_decoder.h"

#include "formats/pattern.h"

namespace zub {

void read_block_record(byte_source& source, int block_size, int bits, int pattern_bytes, block_buffers& block) {
    read_buffered(source, block.pattern.data(), static_cast<std::size_t>(pattern_bytes));
    unpack_pattern(block_size, bits, block.pattern.data(), block.indices.data(), block.colours);
    // The palette's colours are packed triples (see tga.cpp), so they are read as one run of bytes.
    read_buffered(source, reinterpret_cast<std::uint8_t*>(block.palette.data()),
                  static_cast<std::size_t>(block.colours) * bytes_per_pixel);
}

void paint_block(const block_buffers& block, int block_size, int column, band_buffer& band) {
    const auto x = static_cast<std::size_t>(block_size);
    for (std::size_t i = 0; i < x; ++i) {
        band_row& row = band[i];
        for (std::size_t j = 0; j < x; ++j) {
            row[static_cast<std::size_t>(column) + j] = block.palette[block.indices[i * x + j]];
        }
    }
}

}  // namespace zub
