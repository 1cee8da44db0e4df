#pragma once
// Painting a band's records with byte shuffles: a block row's pixels in a few vector instructions.
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define ZUB_BYTE_SHUFFLES 1  // the shuffle painter is built
#endif

namespace zub {

// Paints one block: its record (the pattern, then its colours, with as many readable bytes past its
// start as a longest record has), at out, the block's first pixel, in rows row_bytes apart.
using block_painter = void (*)(const std::uint8_t* record, std::uint8_t* out, std::size_t row_bytes);

// How the blocks of a band are painted one by one: the first loose_blocks by loose, whose stores
// may reach into the blocks to the right (painted after them), the rest by exact.
struct block_painting {
    block_painter loose;
    block_painter exact;
    int loose_blocks;
};

// True when the processor has the byte shuffle (SSSE3) that paint_band_by_shuffles needs.
bool byte_shuffles_supported();

#ifdef ZUB_BYTE_SHUFFLES
// As paint_band_records, for one block size and index width; fixed_stride as band_storage says.
// Only where byte_shuffles_supported().
const std::uint8_t* paint_band_by_shuffles(int x, int bits, bool fixed_stride, const std::uint8_t* records, int width,
                                           std::uint8_t* rows);

// The shuffle painters of one block for bands width pixels wide. Only where byte_shuffles_supported().
block_painting shuffle_block_painting(int x, int bits, int width);
#endif

}  // namespace zub
