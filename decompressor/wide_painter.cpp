#include "decompressor/shuffle_painter.h"

#ifdef ZUB_WIDE_SHUFFLES

#include <immintrin.h>

#include <cstring>

#include "decompressor/record_bytes.h"
#include "decompressor/shuffle_tables.h"
#include "decompressor/target_region.h"

// The painter of shuffle_painter.cpp on 32-byte registers: each half of a register paints the rows
// the 16-byte painter paints, the lower half rows from the top of the block, the upper half the
// rows below them, with the palette in both halves (a shuffle looks up within its half). A block
// takes half the unpacking, spreading and looking up. A palette of more than 16 bytes is looked up
// in each 16 and the results chosen by the offset's bits 4 and 5 (a blend).
//
// Every function here is built for AVX2; only called where the processor has it.
ZUB_TARGET_REGION_BEGIN("avx2")

#include "decompressor/row_stores.h"

namespace zub {

namespace {

// 16 bytes in both halves.
__m256i both_halves(const void* bytes) { return _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(bytes))); }

// 16 bytes at low in the lower half, 16 at high in the upper.
__m256i halves(const void* low, const void* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(static_cast<const __m128i*>(high)), 1);
}

template <int tables>
__m256i look_up(const __m256i (&palette)[3], __m256i offsets) {
    __m256i colours = _mm256_shuffle_epi8(palette[0], offsets);
    if constexpr (tables >= 2) {
        colours = _mm256_blendv_epi8(colours, _mm256_shuffle_epi8(palette[1], offsets), _mm256_slli_epi16(offsets, 3));
    }
    if constexpr (tables == 3) {
        colours = _mm256_blendv_epi8(colours, _mm256_shuffle_epi8(palette[2], offsets), _mm256_slli_epi16(offsets, 2));
    }
    return colours;
}

// The palette offsets of 8 pixels from pixel low on in the lower half, from pixel high on in the
// upper, in 16-bit lanes (as offsets_from of shuffle_painter.cpp, once for each half).
template <int bits>
__m256i offsets_from(const std::uint8_t* pattern, int low, int high) {
    const int low_bit = low * bits;
    const int high_bit = high * bits;
    const row_unpacking& low_unpacking = unpackings<bits>[static_cast<std::size_t>(low_bit & 7)];
    const row_unpacking& high_unpacking = unpackings<bits>[static_cast<std::size_t>(high_bit & 7)];
    const __m256i lanes = _mm256_shuffle_epi8(halves(pattern + (low_bit >> 3), pattern + (high_bit >> 3)),
                                              halves(low_unpacking.gather, high_unpacking.gather));
    const __m256i indices = _mm256_and_si256(
        _mm256_srli_epi16(_mm256_mullo_epi16(lanes, halves(low_unpacking.factor, high_unpacking.factor)), 8),
        _mm256_set1_epi16((1 << bits) - 1));
    return _mm256_add_epi16(indices, _mm256_add_epi16(indices, indices));
}

// Two rows, whose pixels' offsets start at lane `lane` of each half: upper is nullptr when the
// upper half's row lies below the block.
template <int x, int bits, bool exact>
inline __attribute__((always_inline)) void paint_rows(__m256i offsets, int lane, const __m256i (&palette)[3], std::uint8_t* lower, std::uint8_t* upper) {
    constexpr int tables = palette_tables<bits>();
    const row_spreading& spreading = spreadings[static_cast<std::size_t>(lane)];
    const __m256i low =
        look_up<tables>(palette, _mm256_add_epi8(_mm256_shuffle_epi8(offsets, both_halves(spreading.lane)), both_halves(spreading.channel)));
    __m256i high = low;
    if constexpr (x * bytes_per_pixel > 16) {
        high = look_up<tables>(
            palette, _mm256_add_epi8(_mm256_shuffle_epi8(offsets, both_halves(spreading.lane + 16)), both_halves(spreading.channel + 16)));
    }
    store_row<x, exact>(lower, _mm256_castsi256_si128(low), _mm256_castsi256_si128(high));
    if (upper != nullptr) store_row<x, exact>(upper, _mm256_extracti128_si256(low, 1), _mm256_extracti128_si256(high, 1));
}

// The painter of one block for the loops of painter_loops.h (inlined into them, so that its
// constants stay in registers from block to block).
struct wide_blocks {
    // A block by unpacking: the indices of two rows at a time into the 16-bit lanes of each half,
    // spread over the rows' bytes and looked up.
    template <int x, int bits, bool exact>
    static inline __attribute__((always_inline)) void paint(const std::uint8_t* record, std::uint8_t* out, std::size_t row_bytes) {
        // Past the colours lie the next record's bytes, K or the room after the band's records.
        const std::uint8_t* colours = record + pattern_size<x, bits>();
        const __m256i palette[3] = {both_halves(colours), both_halves(colours + 16), both_halves(colours + 32)};
        // Each half holds two rows of up to 4 pixels, else one.
        constexpr int rows_per_half = x <= 4 ? 2 : 1;
#pragma GCC unroll 8
        for (int i = 0; i < x; i += 2 * rows_per_half) {
            const __m256i offsets = offsets_from<bits>(record, i * x, (i + rows_per_half) * x);
            for (int r = 0; r < rows_per_half && i + r < x; ++r) {
                const int below = i + rows_per_half + r;
                std::uint8_t* upper = below < x ? out + static_cast<std::size_t>(below) * row_bytes : nullptr;
                paint_rows<x, bits, exact>(offsets, r * x, palette, out + static_cast<std::size_t>(i + r) * row_bytes, upper);
            }
        }
    }
};

}  // namespace
}  // namespace zub

#include "decompressor/painter_loops.h"

ZUB_TARGET_REGION_END

namespace zub {

bool wide_shuffles_supported() { return __builtin_cpu_supports("avx2"); }

painters_of_layout wide_painters(int x, int bits, int width) { return painter_loops::loops<wide_blocks>::choose(x, bits, width); }

}  // namespace zub

#else

namespace zub {

bool wide_shuffles_supported() { return false; }

}  // namespace zub

#endif
