#include "compressor/find_colors_sixteen.h"
#include "compressor/tree_lanes.h"

// Prim's algorithm as in find_colors_few.cpp, for blocks of 9 to 16 lanes (4 x 4 pixels above all),
// whose steps are shorter still, each the wait of one minimum over 16 keys and one load:
//
// - A key is distance << 17 | u << 13 | v << 9 | w << 5 for the pair u < v and the row's lane w:
//   distances below 2^14 leave the sign bit free, and the low bits are where row w lies in each half.
// - A lane in the tree holds a negative key, which no minimum of signed keys raises, and which the
//   minimum of unsigned keys that picks the next lane passes over: row v holds the sign bit in its
//   own lane v, so the step that joins v takes it out of reach without a mask of the tree. Lanes that
//   are no vertex start negative.
// - Two blocks step side by side as often as the larger needs; the steps past the smaller block's
//   last find nothing but negative keys and load row 0, changing nothing. Their keys are the sign bit
//   alone, above every key once the sign bit is flipped for the order.

#if ZUB_WIDE_TREES
#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace zub {

namespace {

constexpr int lanes = 16;
constexpr int row_shift = 5;  // a half row is 32 bytes
constexpr int row_mask = (lanes - 1) << row_shift;
constexpr std::int32_t tree_key = INT32_MIN;  // a lane in the tree, or no vertex

// Every key but its distance, in lane order, as its two halves; the own lane of a row holds the
// sign bit alone.
struct sixteen_lane_tables {
    alignas(32) std::uint16_t low[lanes][lanes];
    alignas(32) std::uint16_t high[lanes][lanes];
    // The lane at every place of the two registers of keys that unpacking a row gives.
    alignas(32) std::int32_t lane_bit[2][8];
    constexpr sixteen_lane_tables() : low{}, high{}, lane_bit{} {
        for (int v = 0; v < lanes; ++v) {
            for (int w = 0; w < lanes; ++w) {
                const int u = v < w ? v : w;
                const int larger = v < w ? w : v;
                const auto key = static_cast<std::uint32_t>(u << 13 | larger << 9 | w << row_shift);
                low[v][w] = static_cast<std::uint16_t>(v == w ? 0 : key & 0xFFFF);
                high[v][w] = static_cast<std::uint16_t>(v == w ? 0x8000 : key >> 16);
            }
        }
        for (int r = 0; r < 2; ++r) {
            for (int l = 0; l < 8; ++l) lane_bit[r][l] = 1 << (4 * r + (l < 4 ? l : l + 4));
        }
    }
};
constexpr sixteen_lane_tables tables;

// The rows as two halves, so that the low bits of a key are where its lane's row starts in each.
struct sixteen_lane_state {
    alignas(32) std::int32_t row[2][lanes][8];  // lanes 0 - 3 and 8 - 11, then 4 - 7 and 12 - 15, of every vertex
    alignas(32) std::int32_t keys[lanes];       // the tree's edges in the order found, then tree_key
    __m256i best[2];                            // the smallest key from the tree to every lane
};

#define ZUB_SIXTEEN_TARGET __attribute__((target("avx2"), always_inline)) inline

// Every vertex's row of keys, and lane 0 in the tree.
ZUB_SIXTEEN_TARGET void start_tree(sixteen_lane_state& tree, const few_lane_block& block) {
    __m256i scaled[3];
    for (int k = 0; k < 3; ++k) scaled[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>((*block.scaled)[k]));
    for (std::uint32_t left = block.vertices; left != 0; left &= left - 1) {
        const int v = __builtin_ctz(left);
        // No overflow: every distance is below 2^14, and the own lane's is zero.
        __m256i distance = _mm256_setzero_si256();
        for (int k = 0; k < 3; ++k) {
            const __m256i difference = _mm256_sub_epi16(scaled[k], _mm256_set1_epi16((*block.scaled)[k][v]));
            distance = _mm256_add_epi16(distance, _mm256_abs_epi16(difference));
        }
        const __m256i high = _mm256_add_epi16(_mm256_add_epi16(distance, distance),
                                              _mm256_load_si256(reinterpret_cast<const __m256i*>(tables.high[v])));
        const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(tables.low[v]));
        _mm256_store_si256(reinterpret_cast<__m256i*>(tree.row[0][v]), _mm256_unpacklo_epi16(low, high));
        _mm256_store_si256(reinterpret_cast<__m256i*>(tree.row[1][v]), _mm256_unpackhi_epi16(low, high));
    }
    const __m256i none = _mm256_set1_epi32(tree_key);
    _mm256_store_si256(reinterpret_cast<__m256i*>(&tree.keys[0]), none);
    _mm256_store_si256(reinterpret_cast<__m256i*>(&tree.keys[8]), none);
    const __m256i vertex_bits = _mm256_set1_epi32(static_cast<int>(block.vertices));
    for (int r = 0; r < 2; ++r) {
        const __m256i bit = _mm256_load_si256(reinterpret_cast<const __m256i*>(tables.lane_bit[r]));
        const __m256i no_vertex = _mm256_cmpeq_epi32(_mm256_and_si256(vertex_bits, bit), _mm256_setzero_si256());
        const __m256i start = _mm256_xor_si256(_mm256_set1_epi32(INT32_MAX), no_vertex);  // INT32_MIN where no vertex
        tree.best[r] = _mm256_min_epi32(start, _mm256_load_si256(reinterpret_cast<const __m256i*>(tree.row[r][0])));
    }
}

// Step e: the smallest unsigned key is tree edge e, and its lane joins the tree.
ZUB_SIXTEEN_TARGET void grow_tree(sixteen_lane_state& tree, int e) {
    const __m256i both = _mm256_min_epu32(tree.best[0], tree.best[1]);
    __m128i smallest = _mm_min_epu32(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
    smallest = _mm_min_epu32(smallest, _mm_shuffle_epi32(smallest, 0x4E));
    smallest = _mm_min_epu32(smallest, _mm_shuffle_epi32(smallest, 0xB1));
    const auto key = static_cast<std::uint32_t>(_mm_cvtsi128_si32(smallest));
    tree.keys[e] = static_cast<std::int32_t>(key);
    const std::size_t at = key & row_mask;
    for (int r = 0; r < 2; ++r) {
        const auto* row = reinterpret_cast<const unsigned char*>(tree.row[r]) + at;
        tree.best[r] = _mm256_min_epi32(tree.best[r], _mm256_load_si256(reinterpret_cast<const __m256i*>(row)));
    }
}

// The tree's edges in key order, as lane pairs: a key's place is the number of smaller keys. With
// the sign bit flipped, the keys past the last edge stand above every edge.
ZUB_SIXTEEN_TARGET void order_tree(const sixteen_lane_state& tree, std::uint8_t (*pairs)[2]) {
    const __m256i sign = _mm256_set1_epi32(INT32_MIN);
    alignas(32) std::int32_t flipped[lanes];
    __m256i edge[2];
    __m256i rank[2];
    for (int r = 0; r < 2; ++r) {
        const __m256i keys = _mm256_load_si256(reinterpret_cast<const __m256i*>(&tree.keys[8 * r]));
        edge[r] = _mm256_xor_si256(keys, sign);
        _mm256_store_si256(reinterpret_cast<__m256i*>(&flipped[8 * r]), edge[r]);
        rank[r] = _mm256_setzero_si256();
    }
    // The last key is never an edge (at most 15 of them).
    for (int e = 0; e < lanes - 1; ++e) {
        const __m256i key = _mm256_set1_epi32(flipped[e]);
        for (int r = 0; r < 2; ++r) rank[r] = _mm256_sub_epi32(rank[r], _mm256_cmpgt_epi32(edge[r], key));
    }
    // Place << 16 | v << 8 | u, for the two low bytes to be moved to their place.
    alignas(32) std::int32_t placed[lanes];
    for (int r = 0; r < 2; ++r) {
        const __m256i keys = _mm256_load_si256(reinterpret_cast<const __m256i*>(&tree.keys[8 * r]));
        const __m256i pair = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(keys, 13), _mm256_set1_epi32(0xF)),
                                             _mm256_and_si256(_mm256_srli_epi32(keys, 1), _mm256_set1_epi32(0xF00)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(&placed[8 * r]), _mm256_or_si256(pair, _mm256_slli_epi32(rank[r], 16)));
    }
    for (int e = 0; e < lanes; ++e) {
        const auto word = static_cast<std::uint32_t>(placed[e]);
        std::memcpy(pairs[word >> 16], &word, 2);
    }
}

#undef ZUB_SIXTEEN_TARGET

}  // namespace

__attribute__((target("avx2"))) void sixteen_lane_tree(const few_lane_block& block) {
    sixteen_lane_state tree;
    start_tree(tree, block);
    for (int e = 0; e < block.m - 1; ++e) grow_tree(tree, e);
    order_tree(tree, block.pairs);
}

// Two blocks' steps are independent, so the processor overlaps the wait of one with the other's.
__attribute__((target("avx2"))) void sixteen_lane_trees(const few_lane_block& first, const few_lane_block& second) {
    sixteen_lane_state a;
    sixteen_lane_state b;
    start_tree(a, first);
    start_tree(b, second);
    const int steps = (first.m > second.m ? first.m : second.m) - 1;
    for (int e = 0; e < steps; ++e) {
        grow_tree(a, e);
        grow_tree(b, e);
    }
    order_tree(a, first.pairs);
    order_tree(b, second.pairs);
}

}  // namespace zub

#endif
