#pragma once
// Painting 4 x 4 blocks of 2-bit indices (x=4 with 3 or 4 colours, the most common layout) row by
// row from one table: a block row is one pattern byte, whose 12 palette offsets are one entry of
// four_pixel_rows, so a row is one table load and one byte shuffle of the palette, stored as 16
// bytes. The same on 32-byte registers, two rows a register, measured 8% slower: the halves' loads
// and stores are two instructions each. Included through painter_loops.h by each painter inside
// its build for its instruction set (SSSE3 only), and kept to that file (an unnamed namespace): the
// builds must not share one copy.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "decompressor/record_bytes.h"
#include "decompressor/row_stores.h"
#include "decompressor/shuffle_tables.h"

namespace zub {
namespace {

inline __m128i four_pixel_offsets(std::uint8_t pattern_byte) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(four_pixel_rows[pattern_byte].offsets));
}

// The block's palette, 16 bytes: past its colours lie the next record's bytes, or the room after
// the band's records.
inline __m128i four_pixel_palette(const std::uint8_t* record) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + pattern_size<4, 2>()));
}

// A block of one colour (every index 0): each row is the colour four times, one shuffle for all
// four rows. Its stores reach 4 bytes past each row, into the block to its right, painted later.
inline __attribute__((always_inline)) void paint_four_of_one_colour(const std::uint8_t* record, std::uint8_t* out, std::size_t row_bytes) {
    const __m128i row = _mm_shuffle_epi8(four_pixel_palette(record), four_pixel_offsets(0));
    for (int r = 0; r < 4; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<std::size_t>(r) * row_bytes), row);
}

// A block row by row; the rows of a loose block (exact false) are stored as 16 bytes, reaching 4
// bytes into the block to the right, painted later.
template <bool exact>
inline __attribute__((always_inline)) void paint_four_rows_of_bytes(const std::uint8_t* record, std::uint8_t* out, std::size_t row_bytes) {
    const __m128i palette = four_pixel_palette(record);
    for (int r = 0; r < 4; ++r) {
        store_row<4, exact>(out + static_cast<std::size_t>(r) * row_bytes, _mm_shuffle_epi8(palette, four_pixel_offsets(record[r])), palette);
    }
}

}  // namespace
}  // namespace zub
