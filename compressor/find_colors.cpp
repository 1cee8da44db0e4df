#include "compressor/find_colors.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include "compressor/find_colors_few.h"
#include "compressor/find_colors_many.h"
#include "compressor/find_colors_pairs.h"
#include "compressor/find_colors_width.h"
#include "compressor/four_pixel_blocks.h"
#include "compressor/tree_lanes.h"
#include "formats/pattern.h"
#if ZUB_WIDE_TREES
#include <immintrin.h>
#endif

// The merge passes of the straightforward reduction (find_colors_plain) read a table that never
// changes and each takes the first closest pair of pixels whose clusters differ. Together they make
// the joins, in the same order and with the same pair, of one walk over all pixel pairs in ascending
// order of (distance, i, j) that joins two clusters whenever they still differ. That walk is Kruskal's
// algorithm, and the whole reduction is a minimum spanning tree cut short:
//
// - Pixels of one colour share every distance and sit in one cluster from the start, so the walk runs
//   over the distinct colours, numbered u = 0, 1, ... in order of their first pixel. Of all pixel pairs
//   of the colours u < v, the first in (i, j) order is (first pixel of u, first pixel of v), and the
//   later ones always find u and v joined already; a join is therefore the colour pair (u, v), ordered
//   by (distance, u, v), with u on the side of the lower pixel number, whose cluster keeps its label.
// - Ordered by (distance, u, v), no two colour pairs are equal, so the spanning tree is unique and
//   Kruskal accepts exactly its edges, in ascending order: the joins are the m - y smallest tree
//   edges. A dense Prim's algorithm finds the tree in m * m steps, computing every distance once;
//   only its m - 1 edges are sorted. Blocks of up to 32 lanes (see lane_set) take the one in
//   find_colors_few.cpp, built for them; more colours take the one in find_colors_many.cpp.
// - The joins are then replayed on the colours' clusters, each keeping its label, weight and colour.
//   With at most y colours there is no join and no tree.

namespace zub {

namespace {

// A colour as four float lanes: its three components and a zero, so that a join takes all three
// components at once. The weighted sums n (at most 255 * 64) are exact in floats.
using colour_lanes = float __attribute__((vector_size(16)));
using colour_numbers = std::int32_t __attribute__((vector_size(16)));
using colour_bytes = std::uint8_t __attribute__((vector_size(4)));

// n / d rounded down for a weight d from 1 to 64, as n times 1 / d rounded up by one unit in the
// last place: the product is never below n / d, so never below a whole quotient, and above it by
// less than 255 * 2^-22 < 1 / d, too little to reach the next whole number. A multiplication waits
// less than a division.
struct reciprocal_table {
    float of[block_pixels_max + 1];
    constexpr reciprocal_table() : of{} {
        for (int d = 1; d <= block_pixels_max; ++d) {
            of[d] = std::bit_cast<float>(std::bit_cast<std::uint32_t>(1.0f / static_cast<float>(d)) + 1);
        }
    }
};
constexpr reciprocal_table reciprocals;

constexpr float weighted_mean(float n, int d) { return static_cast<float>(static_cast<int>(n * reciprocals.of[d])); }

// The quotient grows with n, so it is right everywhere once it is right on both sides of every step:
// at k * d - 1 and at k * d.
constexpr bool weighted_mean_is_exact() {
    for (int d = 1; d <= block_pixels_max; ++d) {
        for (int k = 1; k <= 255; ++k) {
            if (weighted_mean(static_cast<float>(k * d - 1), d) != static_cast<float>(k - 1) ||
                weighted_mean(static_cast<float>(k * d), d) != static_cast<float>(k)) {
                return false;
            }
        }
    }
    return weighted_mean(0.0f, 1) == 0.0f;
}
static_assert(weighted_mean_is_exact());

// The colours of a block in lanes, each colour at one lane: for blocks of up to 32 pixels the lanes
// are the pixels and a colour sits at its first pixel (the other pixels' lanes are no vertex); for
// larger blocks the lanes are the colour numbers. Either way the lower lane is the lower colour
// number, which is all the keys and labels need.
struct lane_set {
    int pixels;
    int lanes;
    int m;                   // the vertices: lanes that hold a colour
    std::uint64_t vertices;  // bit l for lane l
    std::uint8_t lane_of_pixel[block_pixels_max];
    std::int32_t weight[block_pixels_max];
    colour_lanes colour[block_pixels_max];  // of a root lane: its cluster's
    std::int16_t scaled[3][few_lanes_max];  // weight times component, when lanes <= few_lanes_max
};

using pixel_lanes = std::int32_t __attribute__((vector_size(16)));
using short_lanes = std::int16_t __attribute__((vector_size(16)));
using byte_lanes = std::uint8_t __attribute__((vector_size(16)));
constexpr int byte_lane_count = 16;

using signed_byte_lanes = std::int8_t __attribute__((vector_size(16)));

// Bit l set for every lane l whose top bit is set.
unsigned lane_signs(signed_byte_lanes v) {
#if defined(__SSE2__)
    return static_cast<unsigned>(_mm_movemask_epi8(std::bit_cast<__m128i>(v)));
#elif defined(__wasm_simd128__)
    return static_cast<unsigned>(wasm_i8x16_bitmask(std::bit_cast<v128_t>(v)));
#else
    unsigned bits = 0;
    for (int l = 0; l < byte_lane_count; ++l) bits |= static_cast<unsigned>(v[l] < 0) << l;
    return bits;
#endif
}

// Two registers as one of lanes half as wide, for values that fit (comparison results included).
short_lanes narrow(pixel_lanes low, pixel_lanes high) {
#if defined(__SSE2__)
    return std::bit_cast<short_lanes>(_mm_packs_epi32(std::bit_cast<__m128i>(low), std::bit_cast<__m128i>(high)));
#elif defined(__wasm_simd128__)
    return std::bit_cast<short_lanes>(wasm_i16x8_narrow_i32x4(std::bit_cast<v128_t>(low), std::bit_cast<v128_t>(high)));
#else
    return __builtin_shufflevector(std::bit_cast<short_lanes>(low), std::bit_cast<short_lanes>(high), 0, 2, 4, 6, 8, 10, 12, 14);
#endif
}

signed_byte_lanes narrow(short_lanes low, short_lanes high) {
#if defined(__SSE2__)
    return std::bit_cast<signed_byte_lanes>(_mm_packs_epi16(std::bit_cast<__m128i>(low), std::bit_cast<__m128i>(high)));
#elif defined(__wasm_simd128__)
    return std::bit_cast<signed_byte_lanes>(wasm_i8x16_narrow_i16x8(std::bit_cast<v128_t>(low), std::bit_cast<v128_t>(high)));
#else
    return __builtin_shufflevector(std::bit_cast<signed_byte_lanes>(low), std::bit_cast<signed_byte_lanes>(high), 0, 2, 4, 6, 8,
                                   10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
#endif
}

// Pixel q of the four in a register, its bytes widened to float lanes (inlined into each build, as
// to_smallest_lane is).
template <int q>
inline __attribute__((always_inline)) colour_lanes components_of(const byte_lanes& bytes) {
    const byte_lanes zero{};
    const auto widened = __builtin_shufflevector(bytes, zero, 4 * q, 16, 16, 16, 4 * q + 1, 16, 16, 16, 4 * q + 2, 16, 16, 16,
                                                 4 * q + 3, 16, 16, 16);
    return __builtin_convertvector(std::bit_cast<colour_numbers>(widened), colour_lanes);
}

#if ZUB_WIDE_TREES
// The comparisons of gather_pixel_lanes on the wide build, for 32 lanes: a pixel against all of them
// in four registers, the results narrowed to one bit a lane at once, and the weight counted from
// the bits. The registers take pixels 0 - 3 and 16 - 19, 4 - 7 and 20 - 23, and so on, the order in
// which the narrowing, within the halves of the registers, puts them back in a row. (A call of its
// own, which only the wide build makes: the functions that inline it are built for every processor.
// Up to 16 lanes, the two registers gain less than the call costs.)
__attribute__((target("avx2"))) std::uint32_t same_colours_wide(const std::int32_t (&value)[few_lanes_max], int n,
                                                                std::uint8_t* first_pixel, std::int16_t (&weight)[few_lanes_max]) {
    __m256i row[4];
    for (int r = 0; r < 4; ++r) {
        row[r] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(&value[4 * r + 16]), reinterpret_cast<const __m128i*>(&value[4 * r]));
    }
    std::uint32_t vertices = 0;
    for (std::int16_t& w : weight) w = 0;
    for (int p = 0; p < n; ++p) {
        const __m256i one = _mm256_set1_epi32(value[p]);
        const __m256i low = _mm256_packs_epi32(_mm256_cmpeq_epi32(row[0], one), _mm256_cmpeq_epi32(row[1], one));
        const __m256i high = _mm256_packs_epi32(_mm256_cmpeq_epi32(row[2], one), _mm256_cmpeq_epi32(row[3], one));
        const auto same = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(low, high)));
        const int first = __builtin_ctz(same);  // same holds p itself
        first_pixel[p] = static_cast<std::uint8_t>(first);
        weight[p] = static_cast<std::int16_t>(std::popcount(same));
        vertices |= 1u << first;
    }
    return vertices;
}
#endif

// The twelve bytes of row r of a block of four pixels a row, in bytes 0 - 11. They are read as the
// band coder has just copied them in, eight bytes and four, which a load takes straight from the
// stores (a load of sixteen would wait for both to be written).
inline __attribute__((always_inline)) void row_of_four(const block_pixels& block, int r, byte_lanes& row) {
    using row_words = std::uint64_t __attribute__((vector_size(16)));
    std::uint64_t first_eight;
    std::uint32_t last_four;
    std::memcpy(&first_eight, block[static_cast<std::size_t>(r)].data(), sizeof first_eight);
    std::memcpy(&last_four, &block[static_cast<std::size_t>(r)][2].component[2], sizeof last_four);
    row = std::bit_cast<byte_lanes>(row_words{first_eight, last_four});
}

// Every pixel is compared with all of them at once: the lowest pixel of its colour is the colour's
// first pixel, and the number of pixels of its colour is its weight.
template <int x, lane_width width>
inline __attribute__((always_inline)) void gather_pixel_lanes(const block_pixels& block, lane_set& set) {
    constexpr int n = x * x;
    constexpr int groups = (n + 7) / 8;             // eight 16-bit lanes
    constexpr int byte_groups = (groups + 1) / 2;   // sixteen 8-bit lanes
    static_assert(groups * 8 <= few_lanes_max);
    // Past the last pixel: a value no colour has. A pixel is read as four bytes, the fourth (the
    // next pixel's, within the row) dropped.
    static_assert(x < block_size_max, "the fourth byte of a pixel lies in its row");
    std::int32_t value[groups * 8];
    if constexpr (n < 16) std::memset(set.lane_of_pixel, 0, 16);  // as nibble_roots reads them
    pixel_lanes lanes[2 * groups];
    if constexpr (x == 4 && width == lane_width::wide) {
        // A row of four pixels is one register: its twelve bytes spread to four lanes at once.
        for (int r = 0; r < x; ++r) {
            byte_lanes row;
            row_of_four(block, r, row);
            lanes[r] = std::bit_cast<pixel_lanes>(__builtin_shufflevector(row, byte_lanes{}, 0, 1, 2, 16, 3, 4, 5, 16, 6, 7, 8, 16, 9, 10, 11, 16));
            std::memcpy(&value[4 * r], &lanes[r], sizeof lanes[r]);
        }
    } else {
#pragma GCC unroll 32
        for (int p = 0; p < groups * 8; ++p) {
            std::uint32_t bytes = 0xFFFFFFFFu;
            if (p < n) {
                std::memcpy(&bytes, &block[static_cast<std::size_t>(p / x)][static_cast<std::size_t>(p % x)], sizeof bytes);
                bytes &= 0xFFFFFFu;
            }
            value[p] = static_cast<std::int32_t>(bytes);
        }
        for (int r = 0; r < 2 * groups; ++r) lanes[r] = pixel_lanes{value[4 * r], value[4 * r + 1], value[4 * r + 2], value[4 * r + 3]};
    }

    short_lanes weight[groups] = {};
    std::uint32_t vertices = 0;
    constexpr bool wide_comparisons = ZUB_WIDE_TREES && width == lane_width::wide && groups * 8 == few_lanes_max;
#if ZUB_WIDE_TREES
    if constexpr (wide_comparisons) {
        std::int16_t counted[few_lanes_max];
        vertices = same_colours_wide(value, n, set.lane_of_pixel, counted);
        std::memcpy(weight, counted, sizeof weight);
    }
#endif
    for (int p = 0; p < n && !wide_comparisons; ++p) {
        const pixel_lanes same_value = pixel_lanes{value[p], value[p], value[p], value[p]};
        short_lanes equal[2 * byte_groups] = {};
        for (int g = 0; g < groups; ++g) {
            // (Cast: clang gives a comparison on wasm32 lanes of long, which both narrows could take.)
            equal[g] = narrow(pixel_lanes(lanes[2 * g] == same_value), pixel_lanes(lanes[2 * g + 1] == same_value));
            weight[g] -= equal[g];
        }
        std::uint32_t same = 0;
        for (int b = 0; b < byte_groups; ++b) same |= lane_signs(narrow(equal[2 * b], equal[2 * b + 1])) << (byte_lane_count * b);
        const int first = __builtin_ctz(same);  // same holds p itself
        set.lane_of_pixel[p] = static_cast<std::uint8_t>(first);
        vertices |= 1u << first;  // a colour's first pixel
    }
    set.pixels = n;
    set.lanes = n;
    set.m = std::popcount(vertices);
    set.vertices = vertices;
    for (int g = 0; g < groups; ++g) {
        const short_lanes zero{};
        const pixel_lanes low = std::bit_cast<pixel_lanes>(__builtin_shufflevector(weight[g], zero, 0, 8, 1, 9, 2, 10, 3, 11));
        const pixel_lanes high = std::bit_cast<pixel_lanes>(__builtin_shufflevector(weight[g], zero, 4, 12, 5, 13, 6, 14, 7, 15));
        std::memcpy(&set.weight[8 * g], &low, sizeof low);
        std::memcpy(&set.weight[8 * g + 4], &high, sizeof high);
        for (int k = 0; k < 3; ++k) {
            const pixel_lanes mask = pixel_lanes{} + 0xFF;
            const short_lanes s = narrow((lanes[2 * g] >> (8 * k)) & mask, (lanes[2 * g + 1] >> (8 * k)) & mask) * weight[g];
            std::memcpy(&set.scaled[k][8 * g], &s, sizeof s);
        }
    }
    // The components of four pixels at a time, from their bytes (the fourth byte of each is zero).
    for (int r = 0; r < (n + 3) / 4; ++r) {
        const byte_lanes bytes = std::bit_cast<byte_lanes>(lanes[r]);
        set.colour[4 * r] = components_of<0>(bytes);
        set.colour[4 * r + 1] = components_of<1>(bytes);
        set.colour[4 * r + 2] = components_of<2>(bytes);
        set.colour[4 * r + 3] = components_of<3>(bytes);
    }
}

// Beyond 32 colours the tree is built here at once: y is at most 16, so it is always needed.
void gather_colour_lanes(lane_width width, int x, const block_pixels& block, lane_set& set, std::uint8_t (*pairs)[2]) {
    block_colours colours;
    gather_block_colours(width, x, block, colours);
    const int m = colours.count;
    set.pixels = x * x;
    set.lanes = m;
    set.m = m;
    set.vertices = m == block_pixels_max ? ~std::uint64_t{0} : (std::uint64_t{1} << m) - 1;
    std::memcpy(set.lane_of_pixel, colours.of_pixel, static_cast<std::size_t>(x * x));
    for (int u = 0; u < m; ++u) {
        set.weight[u] = colours.weight[u];
        const std::uint32_t value = colours.value[u];
        set.colour[u] = colour_lanes{static_cast<float>(value & 0xFF), static_cast<float>(value >> 8 & 0xFF),
                                     static_cast<float>(value >> 16 & 0xFF), 0.0f};
    }
    if (m <= few_lanes_max) {
        // Up to the next whole wide register; the lanes past m are not used but are read.
        for (int u = 0; u < ((m + 15) & ~15); ++u) {
            for (int k = 0; k < 3; ++k) set.scaled[k][u] = static_cast<std::int16_t>(u < m ? set.weight[u] * static_cast<int>(colours.value[u] >> (8 * k) & 0xFF) : 0);
        }
    } else {
        many_colour_tree(width, {m, colours.value, colours.weight, pairs});
    }
}

// bits_per_index(y) for y = 2, 4, 8 or 16, without a call.
int index_bits(int y) { return std::countr_zero(static_cast<unsigned>(y)); }

// The indices packed as calc_pattern packs them: index p at bits p * bits .. p * bits + bits - 1 of
// the pattern read as one little-endian number. Eight indices (one per byte, each below 2^bits) fill
// exactly bits bytes, so the pixels go eight at a time, folded together without a carry from one
// group to the next: pairs of bytes, then pairs of pairs, then the two halves.
void pack_indices(int n, int bits, const std::uint8_t* index, index_pattern& pattern) {
    static_assert(std::endian::native == std::endian::little, "the pattern is stored as little-endian words");
    static_assert(pattern_bytes_max >= 7 * 4 + 4, "the last group's four bytes lie in the pattern");
    pattern.fill(0);
    const std::uint64_t pairs = 0x0001000100010001u * ((1u << 2 * bits) - 1);
    const std::uint64_t quads = 0x0000000100000001u * ((std::uint64_t{1} << 4 * bits) - 1);
    for (int g = 0; g < (n + 7) / 8; ++g) {
        std::uint64_t v;
        std::memcpy(&v, index + 8 * g, sizeof v);
        v = (v | v >> (8 - bits)) & pairs;
        v = (v | v >> (16 - 2 * bits)) & quads;
        const auto word = static_cast<std::uint32_t>(v | v >> (32 - 4 * bits));  // 8 * bits <= 32 bits
        std::memcpy(pattern.data() + g * bits, &word, sizeof word);  // its bytes past bits are the next group's, or zero
    }
}

struct lane_numbers {
    std::uint8_t of[block_pixels_max];
    constexpr lane_numbers() : of{} {
        for (int l = 0; l < block_pixels_max; ++l) of[l] = static_cast<std::uint8_t>(l);
    }
};
constexpr lane_numbers lane_number;

// The clusters of the lanes, as the root of every lane's cluster. A join keeps the root of the
// pair's lower lane, which is also the cluster's label, so a root is a label, and the root's lane
// holds the cluster's weight and colour. Two ways to keep them:

// Up to 16 pixel lanes: the roots as the nibbles of one number, so that a join neither stores nor
// loads them. A pixel that is no vertex starts in the cluster of its colour's first pixel and moves
// with it; it never becomes a root, its lane number being larger than its colour's.
class nibble_roots {
  public:
    // The sixteen bytes of lane_of_pixel narrowed to nibbles eight at a time, pairs of bytes, then
    // pairs of pairs and so on folded together; the lanes past the last are zero.
    explicit nibble_roots(const lane_set& set) {
        std::uint64_t half[2];
        std::memcpy(half, set.lane_of_pixel, sizeof half);
        for (std::uint64_t& v : half) {
            v = (v | v >> 4) & 0x00FF00FF00FF00FFu;
            v = (v | v >> 8) & 0x0000FFFF0000FFFFu;
            v = (v | v >> 16) & 0xFFFFFFFFu;
        }
        nibbles_ = half[0] | half[1] << 32;
    }
    int of(int lane) const { return static_cast<int>(nibbles_ >> (4 * lane) & 0xF); }
    // The roots a and b of lanes u and v, and every lane rooted at b rooted at a.
    void join_lanes(int u, int v, int& a, int& b) {
        a = of(u);
        b = of(v);
        move(b, a);
    }
    // Every lane rooted at from, to.
    void move(int from, int to) {
        const std::uint64_t differs = nonzero_nibbles(nibbles_ ^ ones * static_cast<std::uint64_t>(from));
        nibbles_ ^= ((differs ^ ones) * 0xF) & (ones * static_cast<std::uint64_t>(from ^ to));
    }
    // Calls f for every root lane, in lane order.
    template <typename function>
    void for_each_root(const lane_set&, function f) const {
        for (std::uint64_t left = nonzero_nibbles(nibbles_ ^ own) ^ ones; left != 0; left &= left - 1) f(std::countr_zero(left) / 4);
    }
    // The pattern of the indices index_of_root of every pixel's root: the indices as nibbles first,
    // pixel after pixel as the roots are, then the nibbles narrowed to the bits of an index.
    void pack(const lane_set& set, int y, const std::uint8_t* index_of_root, index_pattern& pattern) const {
        std::uint64_t indices = 0;
        for_each_root(set, [&](int l) {
            const std::uint64_t rooted_here = ((nonzero_nibbles(nibbles_ ^ ones * static_cast<std::uint64_t>(l)) ^ ones) * 0xF);
            indices |= rooted_here & ones * static_cast<std::uint64_t>(index_of_root[l]);
        });
        indices &= set.pixels == 16 ? ~std::uint64_t{0} : (std::uint64_t{1} << (4 * set.pixels)) - 1;
        std::uint64_t word = 0;
        switch (index_bits(y)) {
            case 1:
                word = indices & ones;
                word = (word | word >> 3) & 0x0303030303030303u;
                word = (word | word >> 6) & 0x000F000F000F000Fu;
                word = (word | word >> 12) & 0x000000FF000000FFu;
                word = (word | word >> 24) & 0xFFFFu;
                break;
            case 2:
                word = indices & 0x3333333333333333u;
                word = (word | word >> 2) & 0x0F0F0F0F0F0F0F0Fu;
                word = (word | word >> 4) & 0x00FF00FF00FF00FFu;
                word = (word | word >> 8) & 0x0000FFFF0000FFFFu;
                word = (word | word >> 16) & 0xFFFFFFFFu;
                break;
            case 3:
                for (int p = 0; p < 16; ++p) word |= (indices >> (4 * p) & 7) << (3 * p);
                break;
            default: word = indices; break;
        }
        static_assert(std::endian::native == std::endian::little, "the pattern is stored as a little-endian word");
        pattern.fill(0);
        std::memcpy(pattern.data(), &word, sizeof word);
    }

    static constexpr int lanes = 16;

  private:
    static constexpr std::uint64_t ones = 0x1111111111111111u;
    static constexpr std::uint64_t own = 0xFEDCBA9876543210u;
    // Bit 0 of each nibble: whether the nibble is not zero.
    static std::uint64_t nonzero_nibbles(std::uint64_t v) { return (v | v >> 1 | v >> 2 | v >> 3) & ones; }
    std::uint64_t nibbles_ = 0;
};

#if ZUB_WIDE_TREES
// Byte l of table, for every byte l of index below 32: two byte shuffles, one of each half of the
// table, and the bytes from 16 on taken from the second.
__attribute__((target("avx2"), always_inline)) inline __m256i look_up_32(const std::uint8_t* table, __m256i index) {
    const __m256i low = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
    const __m256i high = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16)));
    // Bit 4 of each byte moved to its top bit, which the blend reads.
    return _mm256_blendv_epi8(_mm256_shuffle_epi8(low, index), _mm256_shuffle_epi8(high, index), _mm256_slli_epi16(index, 3));
}

// byte_roots<32>::pack on the wide build: index p = index_of_root[root[lane_of_pixel[p]]], for all
// 32 lanes at once, the lanes from pixels on zero. (A call of its own, as same_colours_wide.)
__attribute__((target("avx2"))) void look_up_indices_wide(const std::uint8_t (&root)[32], const std::uint8_t* lane_of_pixel,
                                                           const std::uint8_t* index_of_root, int pixels,
                                                           std::uint8_t (&index)[32]) {
    const __m256i lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lane_of_pixel));
    const __m256i numbers = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lane_number.of));
    const __m256i in_block = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(pixels)), numbers);
    const __m256i found = look_up_32(index_of_root, look_up_32(root, _mm256_and_si256(lanes, in_block)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(index), _mm256_and_si256(found, in_block));
}
#endif

// Up to lanes_max lanes (a multiple of 16): a byte each, every join comparing them all at once.
// Lanes that are no vertex keep their own number, which is no vertex's, and stay out of every
// cluster. The wide build looks up 32 lanes' indices at once.
template <int lanes_max, lane_width width = lane_width::narrow>
class byte_roots {
  public:
    static_assert(lanes_max % byte_lane_count == 0 && lanes_max <= block_pixels_max);
    static constexpr int lanes = lanes_max;
    explicit byte_roots(const lane_set&) { std::memcpy(root_, lane_number.of, sizeof root_); }
    int of(int lane) const { return root_[lane]; }
    void join_lanes(int u, int v, int& a, int& b) {
        a = of(u);
        b = of(v);
        move(b, a);
    }
    void move(int from, int to) {
        const byte_lanes old_root = byte_lanes{} + static_cast<std::uint8_t>(from);
        const byte_lanes new_root = byte_lanes{} + static_cast<std::uint8_t>(to);
        for (int g = 0; g < lanes_max / byte_lane_count; ++g) {
            byte_lanes lanes;
            std::memcpy(&lanes, root_ + g * byte_lane_count, sizeof lanes);
            lanes = lanes == old_root ? new_root : lanes;
            std::memcpy(root_ + g * byte_lane_count, &lanes, sizeof lanes);
        }
    }
    template <typename function>
    void for_each_root(const lane_set& set, function f) const {
        std::uint64_t roots = 0;
        for (int g = 0; g < lanes_max / byte_lane_count; ++g) {
            byte_lanes lanes;
            byte_lanes own;
            std::memcpy(&lanes, root_ + g * byte_lane_count, sizeof lanes);
            std::memcpy(&own, lane_number.of + g * byte_lane_count, sizeof own);
            roots |= std::uint64_t{lane_signs(std::bit_cast<signed_byte_lanes>(lanes == own))} << (g * byte_lane_count);
        }
        for (std::uint64_t left = roots & set.vertices; left != 0; left &= left - 1) f(std::countr_zero(left));
    }
    void pack(const lane_set& set, int y, const std::uint8_t* index_of_root, index_pattern& pattern) const {
        // Every pixel's index on its own, the pixels past the last 0.
#if ZUB_WIDE_TREES
        if constexpr (width == lane_width::wide && lanes_max == 32) {
            std::uint8_t index[32];
            look_up_indices_wide(root_, set.lane_of_pixel, index_of_root, set.pixels, index);
            pack_indices(set.pixels, index_bits(y), index, pattern);
            return;
        }
#endif
        std::uint8_t index[block_pixels_max] = {};
        for (int p = 0; p < set.pixels; ++p) index[p] = index_of_root[root_[set.lane_of_pixel[p]]];
        pack_indices(set.pixels, index_bits(y), index, pattern);
    }

  private:
    alignas(16) std::uint8_t root_[lanes_max];
};

int join_count(const lane_set& set, int y) { return set.m > y ? set.m - y : 0; }

// The clusters of roots a and b joined at a: their weights added, and their weighted mean before it
// is rounded down returned (the caller rounds it, with the instructions its build has).
inline __attribute__((always_inline)) colour_lanes join_weights(lane_set& set, int a, int b) {
    const int joined = set.weight[a] + set.weight[b];
    const colour_lanes sum =
        set.colour[a] * static_cast<float>(set.weight[a]) + set.colour[b] * static_cast<float>(set.weight[b]);
    set.weight[a] = joined;
    return sum * reciprocals.of[joined];
}

// The clusters of roots a and b joined: the rounded-down weighted mean, at a.
inline __attribute__((always_inline)) void join_clusters(lane_set& set, int a, int b) {
    const colour_numbers mean = __builtin_convertvector(join_weights(set, a, b), colour_numbers);
    set.colour[a] = __builtin_convertvector(mean, colour_lanes);
}

// Join e replayed on the clusters, which take a's label.
template <typename roots_type>
inline __attribute__((always_inline)) void join(lane_set& set, const std::uint8_t (*pairs)[2], int e, roots_type& roots) {
    int a;
    int b;
    roots.join_lanes(pairs[e][0], pairs[e][1], a, b);
    join_clusters(set, a, b);
}

// Above every colour of a palette, whose top byte is zero.
constexpr std::uint32_t no_colour = 0xFF000000u;

// The last palette entry of each entry's colour: every entry compared with all of them at once,
// four to a register, and the highest equal one taken (an entry equals itself). The colours past
// the last entry are no_colour.
inline __attribute__((always_inline)) void last_entries_of_colours(const std::uint32_t (&colour)[colours_max], int entries, std::uint8_t (&last)[colours_max]) {
    if (entries <= 4) {
        // A few comparisons one by one, which need not wait, as a load of four entries would, for
        // the entries just stored one by one.
        for (int e = 0; e < entries; ++e) {
            int highest = e;
            for (int other = e + 1; other < entries; ++other) highest = colour[other] == colour[e] ? other : highest;
            last[e] = static_cast<std::uint8_t>(highest);
        }
        return;
    }
    using colour_words = std::uint32_t __attribute__((vector_size(16)));
    constexpr int per_register = 4;
    colour_words all[colours_max / per_register];
    std::memcpy(all, colour, sizeof all);
    const int registers = (entries + per_register - 1) / per_register;
    for (int e = 0; e < entries; ++e) {
        const colour_words one = colour_words{} + colour[e];
        std::uint64_t equal = 0;  // four bits a lane
        for (int r = 0; r < registers; ++r) {
            equal |= std::uint64_t{lane_signs(std::bit_cast<signed_byte_lanes>(all[r] == one))} << (byte_lane_count * r);
        }
        last[e] = static_cast<std::uint8_t>((std::bit_width(equal) - 1) / per_register);
    }
}

// After the joins: the palette, and put_index(l, index) for every root lane l.
template <typename roots_type, typename function>
inline __attribute__((always_inline)) void palette_of_roots(lane_set& set, int y, const roots_type& roots, block_palette& palette,
                                                            int& count, function put_index) {
    const int joins = join_count(set, y);
    // Palette in the order of the clusters' labels, which is the order of their root pixels.
    int entries = 0;
    std::uint8_t entry[block_pixels_max];  // palette entry of a root lane
    std::uint32_t entry_colour[colours_max];
    for (std::uint32_t& c : entry_colour) c = no_colour;
    roots.for_each_root(set, [&](int l) {
        entry[l] = static_cast<std::uint8_t>(entries);
        rgb_value& out = palette[static_cast<std::size_t>(entries)];
        // The low byte of each number.
        const auto numbers = std::bit_cast<byte_lanes>(__builtin_convertvector(set.colour[l], colour_numbers));
        const auto word = std::bit_cast<std::uint32_t>(__builtin_shufflevector(numbers, numbers, 0, 4, 8, 12));
        // From a register, byte by byte: a copy of three bytes would go through memory and wait.
        for (int k = 0; k < 3; ++k) out.component[k] = static_cast<std::uint8_t>(word >> (8 * k));
        entry_colour[entries++] = word;
    });
    count = entries;

    // A cluster shows the last palette entry equal to its colour, so the largest index is K - 1 even
    // when two clusters end with one colour. Without a join, the colours all differ.
    std::uint8_t shown[colours_max];
    if (joins > 0) {
        last_entries_of_colours(entry_colour, entries, shown);
    } else {
        std::memcpy(shown, lane_number.of, sizeof shown);
    }
    roots.for_each_root(set, [&](int l) { put_index(l, shown[entry[l]]); });
}

// After the joins: the palette, the indices and the pattern.
template <typename roots_type>
inline __attribute__((always_inline)) void finish(lane_set& set, int y, const roots_type& roots, block_palette& palette,
                                                  index_pattern& pattern, int& count) {
    std::uint8_t index_of_root[roots_type::lanes] = {};
    palette_of_roots(set, y, roots, palette, count, [&](int l, std::uint8_t index) { index_of_root[l] = index; });
    roots.pack(set, y, index_of_root, pattern);
}

}  // namespace

namespace {

// True when every pixel of the block has the colour of the first: flat areas are common, and such a
// block needs no tree. Its one palette entry is that colour and every index is 0.
bool one_colour(int x, const block_pixels& block) {
    const rgb_value& first = block[0][0];
    for (int r = 0; r < x; ++r) {
        const auto& row = block[static_cast<std::size_t>(r)];
        for (int c = 0; c < x; ++c) {
            if (!(row[static_cast<std::size_t>(c)] == first)) return false;
        }
    }
    return true;
}

// one_colour for blocks of four pixels a row on the wide build: a row's twelve bytes against the
// first pixel's three, four times over, at once.
inline __attribute__((always_inline)) bool one_colour_of_four(const block_pixels& block) {
    byte_lanes first_row;
    row_of_four(block, 0, first_row);
    const byte_lanes first = __builtin_shufflevector(first_row, first_row, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0);
    unsigned same = lane_signs(std::bit_cast<signed_byte_lanes>(first_row == first));
    for (int r = 1; r < 4; ++r) {
        byte_lanes row;
        row_of_four(block, r, row);
        same &= lane_signs(std::bit_cast<signed_byte_lanes>(row == first));
    }
    return (same & 0xFFFu) == 0xFFFu;
}

}  // namespace

void find_colors(int x, int y, const block_pixels& block, block_palette& palette, index_pattern& pattern,
                 int& count) {
    find_colors_on(wide_lanes_supported() ? lane_width::wide : lane_width::narrow, x, y, block, palette, pattern, count);
}

void find_colors_two(int x, int y, const block_pixels (&blocks)[2], colour_reduction (&reductions)[2]) {
    find_colors_two_on(wide_lanes_supported() ? lane_width::wide : lane_width::narrow, x, y, blocks, reductions);
}

namespace {

// A block's reduction as far as its tree: done already (a block of one colour), or its lanes
// gathered, with or without a tree to build.
struct reduction_state {
    lane_set set;
    std::uint8_t pairs[block_pixels_max][2];
    bool done;
    bool needs_tree;  // one of up to few_lanes_max lanes, built by few_lane_tree
};

template <lane_width width>
inline __attribute__((always_inline)) void begin_reduction(int x, int y, const block_pixels& block, reduction_state& state,
                                                           colour_reduction& out) {
    state.done = width == lane_width::wide && x == 4 ? one_colour_of_four(block) : one_colour(x, block);
    if (state.done) {
        out.palette[0] = block[0][0];
        out.pattern.fill(0);
        out.count = 1;
        return;
    }
    switch (x) {
        case 3: gather_pixel_lanes<3, width>(block, state.set); break;
        case 4: gather_pixel_lanes<4, width>(block, state.set); break;
        case 5: gather_pixel_lanes<5, width>(block, state.set); break;
        default: gather_colour_lanes(width, x, block, state.set, state.pairs); break;
    }
    // At most y colours need no join: the palette is the colours as they come.
    state.needs_tree = state.set.m > y && state.set.lanes <= few_lanes_max;
}

few_lane_block tree_input(reduction_state& state) {
    return {state.set.lanes, static_cast<std::uint32_t>(state.set.vertices), state.set.m, &state.set.scaled, state.pairs,
            state.set.pixels};
}

template <typename roots_type>
inline __attribute__((always_inline)) void end_reduction(int y, reduction_state& state, colour_reduction& out) {
    if (state.done) return;
    roots_type roots(state.set);
    for (int e = 0; e < join_count(state.set, y); ++e) join(state.set, state.pairs, e, roots);
    finish(state.set, y, roots, out.palette, out.pattern, out.count);
}

// Up to 16 pixel lanes: on the wide build the roots as bytes, of the same type as for 25 lanes,
// since they take fewer instructions than nibbles there (with a type of 16 lanes of its own, GCC
// warns of array bounds it cannot prove); elsewhere as nibbles, whose joins need no store and load.
// (The wide build of x = 4 and below keeps them in a register instead: end_in_registers.)
template <lane_width width>
using small_block_roots = std::conditional_t<width == lane_width::wide, byte_roots<few_lanes_max, width>, nibble_roots>;

#if ZUB_WIDE_TREES
// The root lanes of roots kept in a register, for palette_of_roots.
struct root_lane_mask {
    std::uint32_t roots;
    template <typename function>
    void for_each_root(const lane_set& set, function f) const {
        for (std::uint32_t left = roots & static_cast<std::uint32_t>(set.vertices); left != 0; left &= left - 1) f(std::countr_zero(left));
    }
};

// The joins and the rest of up to two blocks of up to 16 pixel lanes on the wide build, whose roots
// stay in a register each: a byte shuffle by a lane's number in every byte puts that lane's root in
// every byte, as the comparison of the join needs it, so from one join to the next the roots wait on
// a shuffle, a comparison and a blend, not on a store and a load. The indices are two shuffles, by
// the pixels' lanes and then by the roots. (A call of its own: the functions around it are built for
// every processor.)
template <int count>
__attribute__((target("avx2,bmi,bmi2"))) void end_in_registers(int y, reduction_state* states, colour_reduction* out) {
    const __m128i own = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lane_number.of));
    __m128i roots[count];
    int joins[count];
    int most = 0;
    for (int b = 0; b < count; ++b) {
        roots[b] = own;
        joins[b] = states[b].done ? 0 : join_count(states[b].set, y);
        most = std::max(most, joins[b]);
    }
    for (int e = 0; e < most; ++e) {
        for (int b = 0; b < count; ++b) {
            if (e >= joins[b]) continue;
            const __m128i root_u = _mm_shuffle_epi8(roots[b], _mm_set1_epi8(static_cast<char>(states[b].pairs[e][0])));
            const __m128i root_v = _mm_shuffle_epi8(roots[b], _mm_set1_epi8(static_cast<char>(states[b].pairs[e][1])));
            roots[b] = _mm_blendv_epi8(roots[b], root_u, _mm_cmpeq_epi8(roots[b], root_v));
            // The mean rounded down in one instruction, not two conversions: the sums are positive.
            const int a = _mm_cvtsi128_si32(root_u) & 0xFF;
            const __m128 mean = std::bit_cast<__m128>(join_weights(states[b].set, a, _mm_cvtsi128_si32(root_v) & 0xFF));
            states[b].set.colour[a] = std::bit_cast<colour_lanes>(_mm_round_ps(mean, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
        }
    }
    for (int b = 0; b < count; ++b) {
        if (states[b].done) continue;
        lane_set& set = states[b].set;
        const root_lane_mask root_lanes{static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(roots[b], own)))};
        __m128i index_of_root;
        if (joins[b] == 0) {
            // No join: a root's index is the number of roots below it, the sums of the roots' lanes
            // (one each) below every lane, in four shifts and additions.
            palette_of_roots(set, y, root_lanes, out[b].palette, out[b].count, [](int, std::uint8_t) {});
            const __m128i bit_of_lane = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
            const auto bits = static_cast<int>(root_lanes.roots & static_cast<std::uint32_t>(set.vertices));
            const __m128i bytes_of_bits = _mm_shuffle_epi8(_mm_cvtsi32_si128(bits), _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
            const __m128i is_root = _mm_cmpeq_epi8(_mm_and_si128(bytes_of_bits, bit_of_lane), bit_of_lane);
            index_of_root = _mm_slli_si128(_mm_and_si128(is_root, _mm_set1_epi8(1)), 1);
            index_of_root = _mm_add_epi8(index_of_root, _mm_slli_si128(index_of_root, 1));
            index_of_root = _mm_add_epi8(index_of_root, _mm_slli_si128(index_of_root, 2));
            index_of_root = _mm_add_epi8(index_of_root, _mm_slli_si128(index_of_root, 4));
            index_of_root = _mm_add_epi8(index_of_root, _mm_slli_si128(index_of_root, 8));
        } else {
            // The roots' indices in two words, not stored byte by byte and loaded at once, which waits.
            std::uint64_t low = 0;
            std::uint64_t high = 0;
            palette_of_roots(set, y, root_lanes, out[b].palette, out[b].count, [&](int l, std::uint8_t index) {
                // Into both words, masked, rather than by a branch on l, which the roots make hard to guess.
                const std::uint64_t placed = std::uint64_t{index} << (8 * (l & 7));
                const std::uint64_t in_high = std::uint64_t{0} - static_cast<std::uint64_t>(l >> 3);
                low |= placed & ~in_high;
                high |= placed & in_high;
            });
            index_of_root = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
        }
        const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(set.lane_of_pixel));
        const __m128i found = _mm_shuffle_epi8(index_of_root, _mm_shuffle_epi8(roots[b], lanes));
        const __m128i in_block = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(set.pixels)), own);
        alignas(16) std::uint8_t index[byte_lane_count];
        _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_and_si128(found, in_block));
        pack_indices(set.pixels, index_bits(y), index, out[b].pattern);
    }
}
#endif

template <lane_width width>
inline __attribute__((always_inline)) void end_reduction(int x, int y, reduction_state& state, colour_reduction& out) {
#if ZUB_WIDE_TREES
    if (width == lane_width::wide && x <= 4) {
        end_in_registers<1>(y, &state, &out);
        return;
    }
#endif
    if (x <= 4) {
        end_reduction<small_block_roots<width>>(y, state, out);
    } else if (x == 5) {
        end_reduction<byte_roots<few_lanes_max, width>>(y, state, out);
    } else {
        end_reduction<byte_roots<block_pixels_max>>(y, state, out);
    }
}

// The joins of two blocks side by side, for the same reason as their trees.
template <typename roots_type>
inline __attribute__((always_inline)) void end_two_reductions(int y, reduction_state (&states)[2], colour_reduction (&reductions)[2]) {
    if (states[0].done || states[1].done) {
        for (int b = 0; b < 2; ++b) end_reduction<roots_type>(y, states[b], reductions[b]);
        return;
    }
    roots_type first(states[0].set);
    roots_type second(states[1].set);
    const int first_joins = join_count(states[0].set, y);
    const int second_joins = join_count(states[1].set, y);
    for (int e = 0; e < first_joins || e < second_joins; ++e) {
        if (e < first_joins) join(states[0].set, states[0].pairs, e, first);
        if (e < second_joins) join(states[1].set, states[1].pairs, e, second);
    }
    finish(states[0].set, y, first, reductions[0].palette, reductions[0].pattern, reductions[0].count);
    finish(states[1].set, y, second, reductions[1].palette, reductions[1].pattern, reductions[1].count);
}

// Blocks of 3 x 3 pixels on the wide build walk their pairs (find_colors_pairs.cpp) in place of
// building the tree: the same joins, in fewer steps. Other builds leave the walk out.
template <lane_width width>
constexpr bool builds_pair_walk = ZUB_WIDE_TREES && width == lane_width::wide;
constexpr int pair_walk_side = 3;

// (Used by the wide build only.)
[[maybe_unused]] pair_lane_block pair_input(reduction_state& state, int y) {
    return {static_cast<std::uint32_t>(state.set.vertices), state.set.m - y, &state.set.scaled, state.pairs};
}

// The joins of one block, or of two side by side, which takes less time: each step of a tree or a
// walk waits on the one before.
template <lane_width width>
inline __attribute__((always_inline)) void find_joins(int x, int y, reduction_state& state) {
    if (state.done || !state.needs_tree) return;
    if constexpr (builds_pair_walk<width>) {
        if (x == pair_walk_side) {
            pair_lane_joins(pair_input(state, y));
            return;
        }
    }
    few_lane_tree(width, tree_input(state));
}

template <lane_width width>
inline __attribute__((always_inline)) void find_joins_two(int x, int y, reduction_state (&states)[2]) {
    if (states[0].done || !states[0].needs_tree || states[1].done || !states[1].needs_tree) {
        for (reduction_state& state : states) find_joins<width>(x, y, state);
        return;
    }
    if constexpr (builds_pair_walk<width>) {
        if (x == pair_walk_side) {
            pair_lane_joins_two(pair_input(states[0], y), pair_input(states[1], y));
            return;
        }
    }
    few_lane_trees(width, tree_input(states[0]), tree_input(states[1]));
}

template <lane_width width>
inline __attribute__((always_inline)) void reduce(int x, int y, const block_pixels& block, colour_reduction& out) {
    reduction_state state;
    begin_reduction<width>(x, y, block, state, out);
    find_joins<width>(x, y, state);
    end_reduction<width>(x, y, state, out);
}

// Two blocks: the trees, whose steps each wait on the one before, are built side by side.
template <lane_width width>
inline __attribute__((always_inline)) void reduce_two(int x, int y, const block_pixels (&blocks)[2],
                                                      colour_reduction (&reductions)[2]) {
    reduction_state states[2];
    for (int b = 0; b < 2; ++b) begin_reduction<width>(x, y, blocks[b], states[b], reductions[b]);
    find_joins_two<width>(x, y, states);
#if ZUB_WIDE_TREES
    if (width == lane_width::wide && x <= 4) {
        end_in_registers<2>(y, states, reductions);
        return;
    }
#endif
    if (x <= 4) {
        end_two_reductions<small_block_roots<width>>(y, states, reductions);
    } else if (x == 5) {
        end_two_reductions<byte_roots<few_lanes_max, width>>(y, states, reductions);  // 25 pixel lanes
    } else {
        end_two_reductions<byte_roots<block_pixels_max>>(y, states, reductions);
    }
}

void reduce_narrow(int x, int y, const block_pixels& block, colour_reduction& out) { reduce<lane_width::narrow>(x, y, block, out); }
void reduce_two_narrow(int x, int y, const block_pixels (&blocks)[2], colour_reduction (&reductions)[2]) {
    reduce_two<lane_width::narrow>(x, y, blocks, reductions);
}

#if ZUB_WIDE_TREES
// The whole reduction around the wide tree is built for the processors that run it (see
// wide_lanes_supported), the pixels gathered and the joins replayed with their instructions too.
__attribute__((target("avx2,bmi,bmi2"))) void reduce_wide(int x, int y, const block_pixels& block, colour_reduction& out) {
    reduce<lane_width::wide>(x, y, block, out);
}
__attribute__((target("avx2,bmi,bmi2"))) void reduce_two_wide(int x, int y, const block_pixels (&blocks)[2],
                                                              colour_reduction (&reductions)[2]) {
    reduce_two<lane_width::wide>(x, y, blocks, reductions);
}
#else
void reduce_wide(int x, int y, const block_pixels& block, colour_reduction& out) { reduce<lane_width::narrow>(x, y, block, out); }
void reduce_two_wide(int x, int y, const block_pixels (&blocks)[2], colour_reduction (&reductions)[2]) {
    reduce_two<lane_width::narrow>(x, y, blocks, reductions);
}
#endif

}  // namespace

void find_colors_on(lane_width width, int x, int y, const block_pixels& block, block_palette& palette, index_pattern& pattern,
                    int& count) {
    colour_reduction out{palette, pattern, count};  // what is not written keeps what it held
    if (x == 2) {
        reduce_four_pixels(y, block, out);
    } else if (width == lane_width::wide) {
        reduce_wide(x, y, block, out);
    } else {
        reduce_narrow(x, y, block, out);
    }
    palette = out.palette;
    pattern = out.pattern;
    count = out.count;
}

void find_colors_two_on(lane_width width, int x, int y, const block_pixels (&blocks)[2], colour_reduction (&reductions)[2]) {
    if (x == 2) {
        // No tree to build side by side.
        for (int b = 0; b < 2; ++b) reduce_four_pixels(y, blocks[b], reductions[b]);
    } else if (width == lane_width::wide) {
        reduce_two_wide(x, y, blocks, reductions);
    } else {
        reduce_two_narrow(x, y, blocks, reductions);
    }
}

}  // namespace zub
