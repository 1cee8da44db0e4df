#include "compressor/find_colors_sixteen.h"
#include "compressor/tree_lanes.h"

// Prim's algorithm as in find_colors_few.cpp, for blocks of 9 to 16 lanes (4 x 4 pixels), whose
// steps are shorter and fewer rows are made:
//
// - A key is distance << 16 | u << 12 | v << 8 | w << 4 for the pair u < v and the row's lane w:
//   distances below 2^15 leave the sign bit free.
// - A lane in the tree holds a negative key, which no minimum of signed keys raises and which the
//   minimum of unsigned keys that picks the next lane passes over: row v holds the sign bit in its
//   own lane v, so the step that joins v takes it out of reach without a mask of the tree. Lanes that
//   are no vertex start negative.
// - A vertex's row of keys is made when it joins, from the weighted components kept in registers:
//   a few more instructions on each step's wait than loading a row made beforehand, but no row for
//   the vertex that joins last, none stored and loaded, and no loop over the vertices first.
// - Two blocks step side by side as often as the larger needs; the steps past the smaller block's
//   last find only negative keys, INT32_MIN (row 0's own lane, or no vertex), take row 0 and change
//   nothing. Those keys stand above every edge as unsigned numbers, as do the keys never written.
// - The edges are put in order by a network of minimums and maximums over the 16 keys, from which
//   the pairs come out in place, without a store per pair.

#if ZUB_WIDE_TREES
#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace zub {

namespace {

constexpr int lanes = 16;
constexpr int lane_shift = 4;       // w
constexpr int low_lane_shift = 12;  // u
constexpr int high_lane_shift = 8;  // v
constexpr std::uint16_t own_lane_mark = 0x8000;
constexpr std::int32_t above_every_edge = -1;  // as unsigned

// The low half of every key in lane order; a row's own lane is zero, and its distance's half holds
// the sign bit.
struct sixteen_lane_tables {
    alignas(32) std::uint16_t low[lanes][lanes];
    alignas(32) std::uint16_t own[lanes][lanes];
    // The lane at every place of the two halves of a row, as unpacking a row gives them.
    alignas(32) std::int32_t lane_bit[2][8];
    constexpr sixteen_lane_tables() : low{}, own{}, lane_bit{} {
        for (int v = 0; v < lanes; ++v) {
            for (int w = 0; w < lanes; ++w) {
                const int u = v < w ? v : w;
                const int larger = v < w ? w : v;
                low[v][w] = static_cast<std::uint16_t>(v == w ? 0 : u << low_lane_shift | larger << high_lane_shift | w << lane_shift);
                own[v][w] = v == w ? own_lane_mark : 0;
            }
        }
        for (int h = 0; h < 2; ++h) {
            for (int l = 0; l < 8; ++l) lane_bit[h][l] = 1 << (4 * h + (l < 4 ? l : l + 4));
        }
    }
};
constexpr sixteen_lane_tables tables;

// One block's weighted components, lanes 0 - 15 in a register each, kept there for its rows.
struct sixteen_lane_components {
    __m256i scaled[3];
    const std::int16_t (*of)[3][few_lanes_max];
};

#define ZUB_SIXTEEN_TARGET __attribute__((target("avx2"), always_inline)) inline

// Row v of keys, in two registers: lanes 0 - 3 and 8 - 11, then 4 - 7 and 12 - 15.
ZUB_SIXTEEN_TARGET void row_of(const sixteen_lane_components& block, int v, __m256i (&row)[2]) {
    // No overflow: every distance is below 2^15, and the own lane's is zero.
    __m256i distance = _mm256_load_si256(reinterpret_cast<const __m256i*>(tables.own[v]));
    __m256i differences[3];
    for (int k = 0; k < 3; ++k) {
        differences[k] = _mm256_abs_epi16(_mm256_sub_epi16(block.scaled[k], _mm256_set1_epi16((*block.of)[k][v])));
    }
    // Added in a tree, not a chain: the row is on the wait of every step.
    distance = _mm256_add_epi16(_mm256_add_epi16(distance, differences[0]), _mm256_add_epi16(differences[1], differences[2]));
    const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(tables.low[v]));
    row[0] = _mm256_unpacklo_epi16(low, distance);
    row[1] = _mm256_unpackhi_epi16(low, distance);
}

// The components in registers, keys above every edge until found, and best: the keys of the tree
// of lane 0 alone.
ZUB_SIXTEEN_TARGET void start_tree(sixteen_lane_components& components, std::int32_t (&keys)[lanes], __m256i (&best)[2],
                                   const few_lane_block& block) {
    components.of = block.scaled;
    for (int k = 0; k < 3; ++k) components.scaled[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>((*block.scaled)[k]));
    const __m256i above = _mm256_set1_epi32(above_every_edge);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&keys[0]), above);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&keys[8]), above);
    __m256i row[2];
    row_of(components, 0, row);
    const __m256i vertex_bits = _mm256_set1_epi32(static_cast<int>(block.vertices));
    for (int h = 0; h < 2; ++h) {
        const __m256i bit = _mm256_load_si256(reinterpret_cast<const __m256i*>(tables.lane_bit[h]));
        const __m256i no_vertex = _mm256_cmpeq_epi32(_mm256_and_si256(vertex_bits, bit), _mm256_setzero_si256());
        const __m256i start = _mm256_xor_si256(_mm256_set1_epi32(INT32_MAX), no_vertex);  // INT32_MIN where no vertex
        best[h] = _mm256_min_epi32(start, row[h]);
    }
}

// Step e: the smallest unsigned key is tree edge e, and its lane joins the tree.
ZUB_SIXTEEN_TARGET void grow_tree(const sixteen_lane_components& components, std::int32_t (&keys)[lanes], __m256i (&best)[2],
                                  int e) {
    const __m256i both = _mm256_min_epu32(best[0], best[1]);
    __m128i smallest = _mm_min_epu32(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
    smallest = _mm_min_epu32(smallest, _mm_shuffle_epi32(smallest, 0x4E));
    smallest = _mm_min_epu32(smallest, _mm_shuffle_epi32(smallest, 0xB1));
    const auto key = static_cast<std::uint32_t>(_mm_cvtsi128_si32(smallest));
    keys[e] = static_cast<std::int32_t>(key);
    __m256i row[2];
    row_of(components, static_cast<int>(key >> lane_shift & (lanes - 1)), row);
    for (int h = 0; h < 2; ++h) best[h] = _mm256_min_epi32(best[h], row[h]);
}

// Eight keys in a register, or sixteen in two, sorted ascending as unsigned numbers by a network of
// minimums and maximums (a bitonic sort). A stage orders every lane l with lane l ^ distance: the
// lanes whose bit of blend is set take the larger.
template <int distance, int blend>
ZUB_SIXTEEN_TARGET __m256i order_lanes(__m256i v) {
    __m256i other;
    if constexpr (distance == 4) {
        other = _mm256_permute2x128_si256(v, v, 0x01);
    } else if constexpr (distance == 2) {
        other = _mm256_shuffle_epi32(v, 0x4E);
    } else {
        other = _mm256_shuffle_epi32(v, 0xB1);
    }
    return _mm256_blend_epi32(_mm256_min_epu32(v, other), _mm256_max_epu32(v, other), blend);
}

// The blend of a stage whose runs of run lanes go up and down by turns (ascending all through
// without a run): a lane takes the larger where its bit of distance and its run's direction differ.
constexpr int blend_of(int distance, int run) {
    int bits = 0;
    for (int l = 0; l < 8; ++l) {
        const bool descending = (l & run) != 0;
        if (((l & distance) != 0) != descending) bits |= 1 << l;
    }
    return bits;
}

// A bitonic sequence of eight lanes sorted.
ZUB_SIXTEEN_TARGET __m256i merge_lanes(__m256i v) {
    v = order_lanes<4, blend_of(4, 0)>(v);
    v = order_lanes<2, blend_of(2, 0)>(v);
    return order_lanes<1, blend_of(1, 0)>(v);
}

ZUB_SIXTEEN_TARGET __m256i sort_lanes(__m256i v) {
    v = order_lanes<1, blend_of(1, 2)>(v);
    v = order_lanes<2, blend_of(2, 4)>(v);
    v = order_lanes<1, blend_of(1, 4)>(v);
    return merge_lanes(v);
}

ZUB_SIXTEEN_TARGET void sort_sixteen(__m256i& low, __m256i& high) {
    low = sort_lanes(low);
    // The second half reversed makes the two one bitonic sequence.
    high = _mm256_permutevar8x32_epi32(sort_lanes(high), _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    const __m256i smaller = _mm256_min_epu32(low, high);
    high = merge_lanes(_mm256_max_epu32(low, high));
    low = merge_lanes(smaller);
}

// The tree's edges in key order, as lane pairs (u in the low byte, v in the high one), to pairs
// 0 .. 15: those past the last edge come from keys above every edge.
ZUB_SIXTEEN_TARGET void order_tree(const std::int32_t (&keys)[lanes], std::uint8_t (*pairs)[2]) {
    __m256i sorted[2] = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(&keys[0])),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&keys[8]))};
    sort_sixteen(sorted[0], sorted[1]);
    __m256i pair[2];
    for (int h = 0; h < 2; ++h) {
        const __m256i u = _mm256_and_si256(_mm256_srli_epi32(sorted[h], low_lane_shift), _mm256_set1_epi32(lanes - 1));
        const __m256i v = _mm256_and_si256(_mm256_srli_epi32(sorted[h], high_lane_shift - 8), _mm256_set1_epi32((lanes - 1) << 8));
        pair[h] = _mm256_or_si256(u, v);
    }
    // Packed within the halves of the registers (pairs 0 - 3, 8 - 11, 4 - 7, 12 - 15), then in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(pair[0], pair[1]), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pairs), packed);
}

#undef ZUB_SIXTEEN_TARGET

}  // namespace

__attribute__((target("avx2"))) void sixteen_lane_tree(const few_lane_block& block) {
    sixteen_lane_components components;
    alignas(32) std::int32_t keys[lanes];
    __m256i best[2];
    start_tree(components, keys, best, block);
    for (int e = 0; e < block.m - 1; ++e) grow_tree(components, keys, best, e);
    order_tree(keys, block.pairs);
}

// Two blocks' steps are independent, so the processor overlaps the wait of one with the other's.
__attribute__((target("avx2"))) void sixteen_lane_trees(const few_lane_block& first, const few_lane_block& second) {
    sixteen_lane_components components[2];
    alignas(32) std::int32_t keys[2][lanes];
    __m256i a[2];
    __m256i b[2];
    start_tree(components[0], keys[0], a, first);
    start_tree(components[1], keys[1], b, second);
    const int steps = (first.m > second.m ? first.m : second.m) - 1;
    for (int e = 0; e < steps; ++e) {
        grow_tree(components[0], keys[0], a, e);
        grow_tree(components[1], keys[1], b, e);
    }
    order_tree(keys[0], first.pairs);
    order_tree(keys[1], second.pairs);
}

}  // namespace zub

#endif
