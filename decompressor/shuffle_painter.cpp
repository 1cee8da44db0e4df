#include "decompressor/shuffle_painter.h"

#ifdef ZUB_BYTE_SHUFFLES

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "decompressor/record_bytes.h"
#include "decompressor/shuffle_tables.h"
#include "decompressor/target_region.h"

namespace zub {

namespace {

// Every function that shuffles is built for SSSE3; only called where the processor has it.
ZUB_TARGET_REGION_BEGIN("ssse3")
}  // namespace
}  // namespace zub

#include "decompressor/row_stores.h"

namespace zub {
namespace {

__m128i load(const void* bytes) { return _mm_loadu_si128(static_cast<const __m128i*>(bytes)); }

// The palette's bytes at the given offsets (0 to 47). A shuffle looks up 16 bytes; a palette longer
// than that is looked up in each 16 in turn, the offsets outside one pushed to 128 and over, which
// the shuffle turns into zero bytes.
template <int tables>
__m128i look_up(const __m128i (&palette)[3], __m128i offsets) {
    if constexpr (tables == 1) {
        return _mm_shuffle_epi8(palette[0], offsets);
    } else {
        const __m128i outside = _mm_set1_epi8(0x70);
        __m128i colours = _mm_shuffle_epi8(palette[0], _mm_adds_epu8(offsets, outside));
        colours = _mm_or_si128(colours, _mm_shuffle_epi8(palette[1], _mm_adds_epu8(_mm_sub_epi8(offsets, _mm_set1_epi8(16)), outside)));
        if constexpr (tables == 3) {
            colours = _mm_or_si128(colours, _mm_shuffle_epi8(palette[2], _mm_adds_epu8(_mm_sub_epi8(offsets, _mm_set1_epi8(32)), outside)));
        }
        return colours;
    }
}

// The palette offsets (three times the index) of the 8 pixels from pixel `first` of a block on, in
// 16-bit lanes: the pattern's bits from first * bits on, unpacked.
template <int bits>
__m128i offsets_from(const std::uint8_t* pattern, int first) {
    const int first_bit = first * bits;
    const row_unpacking& unpacking = unpackings<bits>[static_cast<std::size_t>(first_bit & 7)];
    const __m128i lanes = _mm_shuffle_epi8(load(pattern + (first_bit >> 3)), load(unpacking.gather));
    const __m128i indices =
        _mm_and_si128(_mm_srli_epi16(_mm_mullo_epi16(lanes, load(unpacking.factor)), 8), _mm_set1_epi16((1 << bits) - 1));
    return _mm_add_epi16(indices, _mm_add_epi16(indices, indices));
}

// One row of a block, whose pixels' offsets start at lane `lane`: the offsets spread over the
// row's 3x bytes and looked up, 16 bytes at a time. Stores of 16 bytes reach past the row's 3x
// bytes (into the blocks to its right, painted later) unless exact.
template <int x, int bits, bool exact>
void paint_row(__m128i offsets, int lane, const __m128i (&palette)[3], std::uint8_t* out) {
    constexpr int tables = palette_tables<bits>();
    const row_spreading& spreading = spreadings[static_cast<std::size_t>(lane)];
    const __m128i low = look_up<tables>(palette, _mm_add_epi8(_mm_shuffle_epi8(offsets, load(spreading.lane)), load(spreading.channel)));
    __m128i high = low;
    if constexpr (x * bytes_per_pixel > 16) {
        high = look_up<tables>(palette, _mm_add_epi8(_mm_shuffle_epi8(offsets, load(spreading.lane + 16)), load(spreading.channel + 16)));
    }
    store_row<x, exact>(out, low, high);
}

// The painter of one block for the loops of painter_loops.h (inlined into them, so that its
// constants stay in registers from block to block).
struct shuffle_blocks {
    // A block by unpacking: the indices of up to two rows at a time into the 16-bit lanes, spread
    // over each row's bytes and looked up.
    template <int x, int bits, bool exact>
    static inline __attribute__((always_inline)) void paint(const std::uint8_t* record, std::uint8_t* out, std::size_t row_bytes) {
        // Past the colours lie the next record's bytes, K or the room after the band's records.
        const std::uint8_t* colours = record + pattern_size<x, bits>();
        const __m128i palette[3] = {load(colours), load(colours + 16), load(colours + 32)};
        // Rows of up to 4 pixels are unpacked two at a time, into the 8 lanes.
        constexpr int rows_unpacked = x <= 4 ? 2 : 1;
#pragma GCC unroll 8
        for (int i = 0; i < x; i += rows_unpacked) {
            const __m128i offsets = offsets_from<bits>(record, i * x);
            for (int r = 0; r < rows_unpacked && i + r < x; ++r) {
                paint_row<x, bits, exact>(offsets, r * x, palette, out + static_cast<std::size_t>(i + r) * row_bytes);
            }
        }
    }
};

}  // namespace
}  // namespace zub

#include "decompressor/painter_loops.h"

ZUB_TARGET_REGION_END

namespace zub {

bool byte_shuffles_supported() { return __builtin_cpu_supports("ssse3"); }

painters_of_layout shuffle_painters(int x, int bits, int width) { return painter_loops::loops<shuffle_blocks>::choose(x, bits, width); }

}  // namespace zub

#else

namespace zub {

bool byte_shuffles_supported() { return false; }

}  // namespace zub

#endif
