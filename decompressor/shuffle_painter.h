#pragma once
// Painting a band's records with byte shuffles: a block row's pixels in a few vector instructions.
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define ZUB_BYTE_SHUFFLES 1  // the shuffle painter is built
#if defined(__GNUC__) && !defined(ZUB_NO_WIDE_LANES)
#define ZUB_WIDE_SHUFFLES 1  // and its form on 32-byte registers (wide_painter.cpp), unless the build leaves it out
#endif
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

// True when the processor has the byte shuffle (SSSE3) that the painters of shuffle_painters need.
bool byte_shuffles_supported();

// True when the processor has the 32-byte shuffles (AVX2) of the wide painter, and it is built.
bool wide_shuffles_supported();

// Paints a band's records (stored as band_storage says, K of each at counts) into its x rows of
// width pixels; returns where the records end.
using band_painter = const std::uint8_t* (*)(const std::uint8_t* counts, const std::uint8_t* records, int width, std::uint8_t* rows);

// The painters of one layout: of whole bands stored in stream order or at the fixed stride, of
// one block, and of the records a reader finds.
struct painters_of_layout {
    band_painter in_stream_order;
    band_painter at_fixed_stride;
    block_painting blocks;
    record_run_painter run;
};

#ifdef ZUB_BYTE_SHUFFLES
// The painters with 16-byte shuffles for bands width pixels wide. Only where byte_shuffles_supported().
painters_of_layout shuffle_painters(int x, int bits, int width);
#endif

#ifdef ZUB_WIDE_SHUFFLES
// The same on 32-byte registers. Only where wide_shuffles_supported().
painters_of_layout wide_painters(int x, int bits, int width);
#endif

}  // namespace zub
