#include "compressor/find_colors_pairs.h"
#include "compressor/tree_lanes.h"

// Nine lanes make only 36 pairs, few enough to keep every pair's key in registers at once and to
// walk them as Kruskal's algorithm does, in place of building the whole spanning tree first:
//
// - A pair's key is distance << 16 | p, where p is the pair's number in (u, v) order, so that one
//   unsigned comparison orders keys as (distance, u, v) and the smallest key names its pair.
// - A pass takes the smallest key of all: it is the next join. Then every pair within the joined
//   cluster is raised above all (pairs with a lane that is no vertex are from the start), so the
//   next smallest key always joins two clusters: m - y passes make the joins, in order, where the
//   tree takes m - 1 steps and a sort. Blocks of 3 x 3 pixels need few joins for y = 4 or 8.
// - The distances are computed for all pairs at once: the 28 pairs of lanes 0 - 7 take their two
//   lanes' values with a byte shuffle, the 8 pairs with lane 8 have lanes 0 - 7 as they are.
//
// The walk joins exactly what Kruskal's algorithm joins on the same keys, which are the smallest
// edges of the spanning tree in order (see find_colors.cpp): the same joins as few_lane_tree.

#if ZUB_WIDE_TREES
#include <immintrin.h>

#include <cstring>

namespace zub {

namespace {

constexpr int low_slots = 32;  // pairs of lanes 0 - 7 (28), in two registers of 16 shorts
constexpr int high_slots = 8;  // pairs (u, 8)
static_assert(pair_lanes_max * (pair_lanes_max - 1) / 2 <= 28 + high_slots, "every pair of lanes has a slot");
constexpr int high_lane = pair_lanes_max - 1;
// A slot that holds no pair: its lanes' bits are bit 15, which is never a vertex's, so it is raised
// with the pairs of lanes that are no vertex and stays so.
constexpr std::uint16_t no_pair_bits = 1u << 15;

// Where every pair sits, and what its slots need.
struct pair_layout {
    std::uint8_t u[64];  // of pair p; once no pair is left, the all-ones key gives 63 and lanes 0
    std::uint8_t v[64];
    alignas(32) std::uint8_t u_byte[2 * low_slots];  // byte shuffles that fetch a slot's lane u, and v
    alignas(32) std::uint8_t v_byte[2 * low_slots];
    alignas(32) std::uint16_t low_number[low_slots];  // p of the pair in each slot
    alignas(32) std::uint16_t low_bits[low_slots];    // its lanes' bits
    alignas(16) std::uint16_t high_number[high_slots];
    alignas(16) std::uint16_t high_bits[high_slots];
    alignas(32) std::uint16_t lane_bit[16];
    constexpr pair_layout() : u{}, v{}, u_byte{}, v_byte{}, low_number{}, low_bits{}, high_number{}, high_bits{}, lane_bit{} {
        int p = 0;
        int slot = 0;
        for (int a = 0; a < pair_lanes_max; ++a) {
            for (int b = a + 1; b < pair_lanes_max; ++b, ++p) {
                u[p] = static_cast<std::uint8_t>(a);
                v[p] = static_cast<std::uint8_t>(b);
                const auto bits = static_cast<std::uint16_t>(1u << a | 1u << b);
                if (b == high_lane) {
                    high_number[a] = static_cast<std::uint16_t>(p);
                    high_bits[a] = bits;
                    continue;
                }
                low_number[slot] = static_cast<std::uint16_t>(p);
                low_bits[slot] = bits;
                // Within its half of the register, which holds lanes 0 - 7 in either half.
                u_byte[2 * slot] = static_cast<std::uint8_t>(2 * a);
                u_byte[2 * slot + 1] = static_cast<std::uint8_t>(2 * a + 1);
                v_byte[2 * slot] = static_cast<std::uint8_t>(2 * b);
                v_byte[2 * slot + 1] = static_cast<std::uint8_t>(2 * b + 1);
                ++slot;
            }
        }
        for (; slot < low_slots; ++slot) {
            low_number[slot] = 0xFFFF;
            low_bits[slot] = no_pair_bits;
        }
        for (int l = 0; l < 16; ++l) lane_bit[l] = static_cast<std::uint16_t>(1u << l);
    }
};
constexpr pair_layout layout;

// One block's walk: every pair's key (raised to all ones once it may no longer join), the pairs'
// lane bits in the same places, and every lane's cluster as the bits of its lanes.
struct pair_walk {
    __m256i low_key[4];
    __m128i high_key[2];
    __m256i low_bits[4];
    __m128i high_bits[2];
    alignas(32) std::uint16_t cluster[16];
    std::uint8_t (*pairs)[2];
};

#define ZUB_PAIRS_TARGET __attribute__((target("avx2"), always_inline)) inline

// Every pair's key, and those with a lane that is no vertex raised.
ZUB_PAIRS_TARGET void start_walk(pair_walk& walk, const pair_lane_block& block) {
    const __m256i u_byte[2] = {_mm256_load_si256(reinterpret_cast<const __m256i*>(layout.u_byte)),
                               _mm256_load_si256(reinterpret_cast<const __m256i*>(layout.u_byte + 32))};
    const __m256i v_byte[2] = {_mm256_load_si256(reinterpret_cast<const __m256i*>(layout.v_byte)),
                               _mm256_load_si256(reinterpret_cast<const __m256i*>(layout.v_byte + 32))};
    __m256i low_distance[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    __m128i high_distance = _mm_setzero_si128();
    for (int k = 0; k < 3; ++k) {
        // No overflow: every value is at most 64 * 255.
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>((*block.scaled)[k]));
        const __m256i both = _mm256_broadcastsi128_si256(first);
        for (int r = 0; r < 2; ++r) {
            const __m256i difference = _mm256_sub_epi16(_mm256_shuffle_epi8(both, u_byte[r]), _mm256_shuffle_epi8(both, v_byte[r]));
            low_distance[r] = _mm256_add_epi16(low_distance[r], _mm256_abs_epi16(difference));
        }
        const __m128i difference = _mm_sub_epi16(first, _mm_set1_epi16((*block.scaled)[k][high_lane]));
        high_distance = _mm_add_epi16(high_distance, _mm_abs_epi16(difference));
    }
    // Keys and bits as 32-bit lanes, the low half the pair's number (or its bits), the high half its
    // distance (or zero); the interleaving puts them in an order of its own, which the keys carry.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i no_vertex = _mm256_set1_epi32(static_cast<int>(~block.vertices & 0xFFFFu));
    for (int r = 0; r < 2; ++r) {
        const __m256i number = _mm256_load_si256(reinterpret_cast<const __m256i*>(layout.low_number + 16 * r));
        const __m256i bits = _mm256_load_si256(reinterpret_cast<const __m256i*>(layout.low_bits + 16 * r));
        walk.low_key[2 * r] = _mm256_unpacklo_epi16(number, low_distance[r]);
        walk.low_key[2 * r + 1] = _mm256_unpackhi_epi16(number, low_distance[r]);
        walk.low_bits[2 * r] = _mm256_unpacklo_epi16(bits, zero);
        walk.low_bits[2 * r + 1] = _mm256_unpackhi_epi16(bits, zero);
    }
    const __m128i number = _mm_load_si128(reinterpret_cast<const __m128i*>(layout.high_number));
    const __m128i bits = _mm_load_si128(reinterpret_cast<const __m128i*>(layout.high_bits));
    walk.high_key[0] = _mm_unpacklo_epi16(number, high_distance);
    walk.high_key[1] = _mm_unpackhi_epi16(number, high_distance);
    walk.high_bits[0] = _mm_unpacklo_epi16(bits, _mm_setzero_si128());
    walk.high_bits[1] = _mm_unpackhi_epi16(bits, _mm_setzero_si128());
    const __m256i ones = _mm256_set1_epi32(-1);
    for (int r = 0; r < 4; ++r) {
        walk.low_key[r] = _mm256_or_si256(walk.low_key[r], _mm256_andnot_si256(_mm256_cmpeq_epi32(_mm256_and_si256(walk.low_bits[r], no_vertex), zero), ones));
    }
    for (int r = 0; r < 2; ++r) {
        const __m128i raised = _mm_andnot_si128(_mm_cmpeq_epi32(_mm_and_si128(walk.high_bits[r], _mm256_castsi256_si128(no_vertex)), _mm_setzero_si128()),
                                                _mm256_castsi256_si128(ones));
        walk.high_key[r] = _mm_or_si128(walk.high_key[r], raised);
    }
    std::memcpy(walk.cluster, layout.lane_bit, sizeof walk.cluster);
    walk.pairs = block.pairs;
}

// Pass e: the smallest key is join e; the pairs within the cluster it makes are raised.
ZUB_PAIRS_TARGET void walk_pass(pair_walk& walk, int e) {
    const __m256i low = _mm256_min_epu32(_mm256_min_epu32(walk.low_key[0], walk.low_key[1]), _mm256_min_epu32(walk.low_key[2], walk.low_key[3]));
    __m128i smallest = _mm_min_epu32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
    smallest = _mm_min_epu32(smallest, _mm_min_epu32(walk.high_key[0], walk.high_key[1]));
    smallest = _mm_min_epu32(smallest, _mm_shuffle_epi32(smallest, 0x4E));
    smallest = _mm_min_epu32(smallest, _mm_shuffle_epi32(smallest, 0xB1));
    const int p = _mm_cvtsi128_si32(smallest) & 63;
    const int u = layout.u[p];
    const int v = layout.v[p];
    walk.pairs[e][0] = static_cast<std::uint8_t>(u);
    walk.pairs[e][1] = static_cast<std::uint8_t>(v);

    const int joined = walk.cluster[u] | walk.cluster[v];
    const __m256i joined_lanes = _mm256_set1_epi16(static_cast<short>(joined));
    const __m256i lane_bit = _mm256_load_si256(reinterpret_cast<const __m256i*>(layout.lane_bit));
    const __m256i in_joined = _mm256_cmpeq_epi16(_mm256_and_si256(lane_bit, joined_lanes), lane_bit);
    const __m256i cluster = _mm256_load_si256(reinterpret_cast<const __m256i*>(walk.cluster));
    _mm256_store_si256(reinterpret_cast<__m256i*>(walk.cluster), _mm256_blendv_epi8(cluster, joined_lanes, in_joined));

    // A pair lies within the cluster when none of its bits is outside it.
    const __m256i outside = _mm256_set1_epi32(~joined & 0xFFFF);
    const __m256i zero = _mm256_setzero_si256();
    for (int r = 0; r < 4; ++r) {
        walk.low_key[r] = _mm256_or_si256(walk.low_key[r], _mm256_cmpeq_epi32(_mm256_and_si256(walk.low_bits[r], outside), zero));
    }
    for (int r = 0; r < 2; ++r) {
        walk.high_key[r] = _mm_or_si128(walk.high_key[r], _mm_cmpeq_epi32(_mm_and_si128(walk.high_bits[r], _mm256_castsi256_si128(outside)),
                                                                          _mm_setzero_si128()));
    }
}

#undef ZUB_PAIRS_TARGET

}  // namespace

__attribute__((target("avx2"))) void pair_lane_joins(const pair_lane_block& block) {
    pair_walk walk;
    start_walk(walk, block);
    for (int e = 0; e < block.joins; ++e) walk_pass(walk, e);
}

// The passes of two blocks wait each on the one before; side by side, the processor overlaps them.
__attribute__((target("avx2"))) void pair_lane_joins_two(const pair_lane_block& first, const pair_lane_block& second) {
    pair_walk a;
    pair_walk b;
    start_walk(a, first);
    start_walk(b, second);
    // Passes past a block's last join find joins that are not used, or none (lanes 0 and 0).
    const int passes = first.joins > second.joins ? first.joins : second.joins;
    for (int e = 0; e < passes; ++e) {
        walk_pass(a, e);
        walk_pass(b, e);
    }
}

}  // namespace zub

#endif
