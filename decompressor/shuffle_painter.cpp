#include "decompressor/shuffle_painter.h"

#ifdef ZUB_BYTE_SHUFFLES

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "decompressor/record_bytes.h"

namespace zub {

namespace {

// A block row's indices start at some bit of a pattern byte (its phase). For pixel j of the row,
// 16-bit lane j gets the two pattern bytes that hold its index, and a factor that moves the
// index's lowest bit to bit 8: multiplying, shifting right by 8 and masking then leaves the index.
struct row_unpacking {
    alignas(16) std::uint8_t gather[16];
    alignas(16) std::uint16_t factor[8];
};

constexpr row_unpacking unpacking_for(int bits, int phase) {
    row_unpacking unpacking{};
    for (int j = 0; j < 8; ++j) {
        const int bit = phase + j * bits;
        unpacking.gather[2 * j] = static_cast<std::uint8_t>(bit >> 3);
        unpacking.gather[2 * j + 1] = static_cast<std::uint8_t>((bit >> 3) + 1);
        unpacking.factor[j] = static_cast<std::uint16_t>(1u << (8 - (bit & 7)));
    }
    return unpacking;
}

template <int bits>
constexpr std::array<row_unpacking, 8> unpackings_for() {
    std::array<row_unpacking, 8> table{};
    for (int phase = 0; phase < 8; ++phase) table[static_cast<std::size_t>(phase)] = unpacking_for(bits, phase);
    return table;
}

template <int bits>
constexpr std::array<row_unpacking, 8> unpackings = unpackings_for<bits>();

// Output byte k of a row whose first pixel is in lane first is channel k mod 3 of pixel k / 3: the
// low byte of lane first + k / 3, plus k mod 3.
struct row_spreading {
    alignas(16) std::uint8_t lane[32];
    alignas(16) std::uint8_t channel[32];
};

constexpr std::array<row_spreading, 8> spreadings_for() {
    std::array<row_spreading, 8> table{};
    for (int first = 0; first < 8; ++first) {
        row_spreading& spreading = table[static_cast<std::size_t>(first)];
        for (int k = 0; k < 32; ++k) {
            const int lane = first + k / 3;
            spreading.lane[k] = static_cast<std::uint8_t>(lane < 8 ? 2 * lane : 0x80);
            spreading.channel[k] = static_cast<std::uint8_t>(k % 3);
        }
    }
    return table;
}

constexpr std::array<row_spreading, 8> spreadings = spreadings_for();

// Every function that shuffles is built for SSSE3; only called where the processor has it.
#define ZUB_SHUFFLES __attribute__((target("ssse3")))

ZUB_SHUFFLES __m128i load(const void* bytes) { return _mm_loadu_si128(static_cast<const __m128i*>(bytes)); }

// The palette's bytes at the given offsets (0 to 47). A shuffle looks up 16 bytes; a palette longer
// than that is looked up in each 16 in turn, the offsets outside one pushed to 128 and over, which
// the shuffle turns into zero bytes.
template <int tables>
ZUB_SHUFFLES __m128i look_up(const __m128i (&palette)[3], __m128i offsets) {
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
ZUB_SHUFFLES __m128i offsets_from(const std::uint8_t* pattern, int first) {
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
ZUB_SHUFFLES void paint_row(__m128i offsets, int lane, const __m128i (&palette)[3], std::uint8_t* out) {
    constexpr int tables = (bytes_per_pixel << bits) <= 16 ? 1 : (bytes_per_pixel << bits) <= 32 ? 2 : 3;
    const row_spreading& spreading = spreadings[static_cast<std::size_t>(lane)];
    alignas(16) std::uint8_t colours[32];
    const __m128i low = look_up<tables>(palette, _mm_add_epi8(_mm_shuffle_epi8(offsets, load(spreading.lane)), load(spreading.channel)));
    if constexpr (x * bytes_per_pixel <= 16) {
        if constexpr (exact) {
            _mm_store_si128(reinterpret_cast<__m128i*>(colours), low);
            std::memcpy(out, colours, x * bytes_per_pixel);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
        }
    } else {
        const __m128i high =
            look_up<tables>(palette, _mm_add_epi8(_mm_shuffle_epi8(offsets, load(spreading.lane + 16)), load(spreading.channel + 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
        if constexpr (x * bytes_per_pixel == 24) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), high);
        } else if constexpr (exact) {
            _mm_store_si128(reinterpret_cast<__m128i*>(colours), high);
            std::memcpy(out + 16, colours, x * bytes_per_pixel - 16);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), high);
        }
    }
}

// The bytes a row's stores reach from the row's start.
template <int x>
constexpr int store_span() {
    constexpr int row = x * bytes_per_pixel;
    return row <= 16 ? 16 : row == 24 ? 24 : 32;
}

template <int x, int bits, bool exact>
ZUB_SHUFFLES void paint_block(const std::uint8_t* record, std::uint8_t* out, std::size_t row_bytes) {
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

// The blocks of a band width pixels wide whose stores stay inside their rows; the last few are
// stored exactly.
template <int x>
int loose_blocks(int width) {
    const int reach = width * bytes_per_pixel - store_span<x>();
    return reach < 0 ? 0 : std::min(width / x, reach / (x * bytes_per_pixel) + 1);
}

template <int x, int bits, bool fixed_stride>
ZUB_SHUFFLES const std::uint8_t* paint_band_of(const std::uint8_t* band, int width, std::uint8_t* rows) {
    const auto row_bytes = static_cast<std::size_t>(width) * bytes_per_pixel;
    const int blocks = width / x;
    const std::uint8_t* const counts = band;
    const std::uint8_t* records = band + blocks;
    const int loose = loose_blocks<x>(width);
    for (int b = 0; b < blocks; ++b) {
        std::uint8_t* out = rows + static_cast<std::size_t>(b) * x * bytes_per_pixel;
        if (b < loose) {
            paint_block<x, bits, false>(records, out, row_bytes);
        } else {
            paint_block<x, bits, true>(records, out, row_bytes);
        }
        if constexpr (fixed_stride) {
            records += stride_of<x, bits>();
        } else {
            records += bytes_of<x, bits>(counts[b]);
        }
    }
    return records;
}

// The reader's search for records and the painting in one loop, compiled with the shuffles so that
// the painting's constants stay in registers from block to block: the search waits on every K in
// turn, and the painting of the record found fills the processor meanwhile.
template <int x, int bits>
ZUB_SHUFFLES const std::uint8_t* paint_run_of(const std::uint8_t* in, const std::uint8_t* last_whole, int& block,
                                              std::uint8_t* counts, std::uint8_t* rows, int width) {
    const auto row_bytes = static_cast<std::size_t>(width) * bytes_per_pixel;
    const int count = width / x;
    const int loose = loose_blocks<x>(width);
    const auto paint = [&](int b, const std::uint8_t* record) ZUB_SHUFFLES {
        std::uint8_t* out = rows + static_cast<std::size_t>(b) * x * bytes_per_pixel;
        if (b < loose) {
            paint_block<x, bits, false>(record, out, row_bytes);
        } else {
            paint_block<x, bits, true>(record, out, row_bytes);
        }
    };
    int b = block;  // in a local: the stores of K may alias the caller's counter
    if constexpr (bits == 1) {
        // Two records a step: K of the second is taken at both places it may start (after one
        // colour or after two) while K of the first is found, and chosen without a branch, so
        // the search waits on one K in two.
        for (; b + 1 < count && in + bytes_of<x, bits>(2) <= last_whole; b += 2) {
            const int first = colours_of_one_bit<x>(in);
            const int after_one = colours_of_one_bit<x>(in + bytes_of<x, bits>(1));
            const int after_two = colours_of_one_bit<x>(in + bytes_of<x, bits>(2));
            const int second = after_one ^ ((after_one ^ after_two) & -(first - 1));
            const std::uint8_t* next = in + bytes_of<x, bits>(first);
            counts[b] = static_cast<std::uint8_t>(first);
            counts[b + 1] = static_cast<std::uint8_t>(second);
            paint(b, in);
            paint(b + 1, next);
            in = next + bytes_of<x, bits>(second);
        }
    }
    for (; b < count && in <= last_whole; ++b) {
        const int colours = colours_of<x, bits>(in);
        counts[b] = static_cast<std::uint8_t>(colours);
        paint(b, in);
        in += bytes_of<x, bits>(colours);
    }
    block = b;
    return in;
}

template <int x, int bits, bool exact>
ZUB_SHUFFLES void paint_one_block(const std::uint8_t* record, std::uint8_t* out, std::size_t row_bytes) {
    paint_block<x, bits, exact>(record, out, row_bytes);
}

#undef ZUB_SHUFFLES

template <int x>
constexpr block_painter one_block_painters[2][5] = {
    {nullptr, paint_one_block<x, 1, false>, paint_one_block<x, 2, false>, paint_one_block<x, 3, false>, paint_one_block<x, 4, false>},
    {nullptr, paint_one_block<x, 1, true>, paint_one_block<x, 2, true>, paint_one_block<x, 3, true>, paint_one_block<x, 4, true>}};

template <int x>
constexpr record_run_painter run_painters_for[5] = {nullptr, paint_run_of<x, 1>, paint_run_of<x, 2>, paint_run_of<x, 3>, paint_run_of<x, 4>};
constexpr const record_run_painter* run_painters[block_size_max + 1] = {
    nullptr, nullptr, run_painters_for<2>, run_painters_for<3>, run_painters_for<4>, run_painters_for<5>,
    run_painters_for<6>, run_painters_for<7>, run_painters_for<8>};

constexpr int (*loose_blocks_of[block_size_max + 1])(int) = {
    nullptr, nullptr, loose_blocks<2>, loose_blocks<3>, loose_blocks<4>, loose_blocks<5>, loose_blocks<6>, loose_blocks<7>, loose_blocks<8>};
constexpr const block_painter (*block_painters_of[block_size_max + 1])[5] = {
    nullptr, nullptr, one_block_painters<2>, one_block_painters<3>, one_block_painters<4>, one_block_painters<5>,
    one_block_painters<6>, one_block_painters<7>, one_block_painters<8>};

using band_painter = const std::uint8_t* (*)(const std::uint8_t*, int, std::uint8_t*);

template <int x, bool fixed_stride>
constexpr band_painter painters_for[5] = {nullptr, paint_band_of<x, 1, fixed_stride>, paint_band_of<x, 2, fixed_stride>,
                                          paint_band_of<x, 3, fixed_stride>, paint_band_of<x, 4, fixed_stride>};

template <bool fixed_stride>
constexpr const band_painter* painters[block_size_max + 1] = {
    nullptr,
    nullptr,
    painters_for<2, fixed_stride>,
    painters_for<3, fixed_stride>,
    painters_for<4, fixed_stride>,
    painters_for<5, fixed_stride>,
    painters_for<6, fixed_stride>,
    painters_for<7, fixed_stride>,
    painters_for<8, fixed_stride>};

}  // namespace

bool byte_shuffles_supported() { return __builtin_cpu_supports("ssse3"); }

const std::uint8_t* paint_band_by_shuffles(int x, int bits, bool fixed_stride, const std::uint8_t* records, int width,
                                           std::uint8_t* rows) {
    const band_painter* painter = fixed_stride ? painters<true>[x] : painters<false>[x];
    return painter[bits](records, width, rows);
}

block_painting shuffle_block_painting(int x, int bits, int width) {
    return {block_painters_of[x][0][bits], block_painters_of[x][1][bits], loose_blocks_of[x](width)};
}

record_run_painter shuffle_run_painter(int x, int bits) { return run_painters[x][bits]; }

}  // namespace zub

#else

namespace zub {

bool byte_shuffles_supported() { return false; }

}  // namespace zub

#endif
