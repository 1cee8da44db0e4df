#pragma once
// Decoding one block record into the band buffer.
#include "formats/byte_source.h"
#include "formats/rgb_value.h"

namespace zub {

// The buffers a decoder keeps from block to block. A read that meets the end of the stream leaves
// them as they were, so a block whose bytes are missing repeats the bytes read last; before the first
// block they are all zero (a block with no bytes at all is black).
struct block_buffers {
    index_pattern pattern{};
    index_array indices{};
    block_palette palette{};
    int colours = 0;  // K of the block last read
};

// Reads the next record: pattern_bytes pattern bytes, the x*x indices unpacked from them, then as
// many colours as the largest index plus one.
void read_block_record(byte_source& source, int block_size, int bits, int pattern_bytes, block_buffers& block);

// Paints the block into rows 0 to x-1 of the band, at columns column to column + x - 1.
void paint_block(const block_buffers& block, int block_size, int column, band_buffer& band);

}  // namespace zub
