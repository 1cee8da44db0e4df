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

// A reader's search for the records that lie whole in its buffer, with each record painted as soon
// as it is found: from in on, while in is at or before last_whole (a longest record fits from there) and block is short of
// the band's blocks, K of each into counts[block] and its pixels into the band's rows (width pixels
// each). Returns where the records found end; block is moved past them.
using record_run_painter = const std::uint8_t* (*)(const std::uint8_t* in, const std::uint8_t* last_whole, int& block,
                                                   std::uint8_t* counts, std::uint8_t* rows, int width);

// True when the processor has the byte shuffle (SSSE3) that paint_band_by_shuffles needs.
bool byte_shuffles_supported();

#ifdef ZUB_BYTE_SHUFFLES
// As paint_band_records, for one block size and index width; fixed_stride as band_storage says.
// Only where byte_shuffles_supported().
const std::uint8_t* paint_band_by_shuffles(int x, int bits, bool fixed_stride, const std::uint8_t* records, int width,
                                           std::uint8_t* rows);

// The shuffle painters of one block for bands width pixels wide. Only where byte_shuffles_supported().
block_painting shuffle_block_painting(int x, int bits, int width);

// The run painter with shuffles, for one block size and index width. Only where
// byte_shuffles_supported().
record_run_painter shuffle_run_painter(int x, int bits);
#endif

}  // namespace zub
