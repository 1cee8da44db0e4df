#include "compressor/find_colors_many.h"

#include <bit>
#include <cstring>

#include "compressor/tree_lanes.h"

#if ZUB_WIDE_TREES
#include <immintrin.h>
#endif

// Prim's algorithm for blocks of 33 to 64 colours, built as the one of find_colors_few.cpp is:
//
// - Every colour's row of distances is computed first, sixteen at a time (eight on narrow
//   registers); the rows are independent of one another and of the tree, so they overlap, and a
//   step of the tree only loads the row of the colour that joined and makes it keys.
// - A key is distance << 16 | u << 10 | v << 4 | shift for the colour pair u < v, where shift is 10
//   or 4 as the lane of the key is u or v: one 32-bit number ordered as (distance, u, v), which also
//   names the colour that joins, without a choice. Raised by 2^23 it is the bit pattern of a
//   positive normal float, for the narrow build, which has no minimum of 32-bit integers (see
//   find_colors_few.cpp); the wide build compares them as unsigned integers.
// - Colours stay in their lanes: those in the tree (and lanes past the last colour) hold a key above
//   every other, so a step is a minimum over the registers and one across the lanes, and nothing is
//   moved or stored lane by lane. The lane that joins is the one whose key equals the smallest, so
//   it is raised without waiting for the colour's number, and no mask is kept beside the keys. On
//   wide registers the tree's lanes are marked by their sign instead, and a row's key in its own
//   colour's lane is negative, so a step is one signed minimum a register (see take_marked_row).
// - On wide registers two trees grow side by side, from the first colour and from the last, until
//   they meet (in a photograph 61-72% of the edges are found before they do): the steps of each
//   wait on the one before, but not on those of the other tree. (The colour farthest from the first
//   starts a tree that meets later, but finding it costs more than it saves; so does a new second
//   tree begun each time the two meet, at the last colour outside: it meets the first too soon.)

namespace zub {

namespace {

constexpr int colour_bits = 6;
constexpr int colour_mask = (1 << colour_bits) - 1;
static_assert(block_pixels_max <= 1 << colour_bits);
constexpr int low_colour_shift = 10;  // u in a key
constexpr int high_colour_shift = 4;  // v
constexpr int lane_shift_mask = 0xF;  // the shift of the key's own colour
// More than 32 colours in 64 pixels: two colours weigh 33 pixels together at most, one of them 32,
// so a distance is at most 3 * 32 * 255, below 2^15.
constexpr std::uint32_t distance_max = 3 * 32 * 255;
// Every key stays below largest_key, raised or not.
static_assert((distance_max << 16 | 0xFFFFu) + key_float_offset < static_cast<std::uint32_t>(largest_key));
// The top bit of a distance is free, to mark a colour's own lane (see take_marked_row).
constexpr std::uint16_t own_lane_mark = 0x8000;
static_assert(distance_max < own_lane_mark);

// The low half of every key for the row of colour t and the lane w (which is v when t < w).
struct pair_table {
    std::uint16_t of[block_pixels_max][block_pixels_max];
    constexpr pair_table() : of{} {
        for (int t = 0; t < block_pixels_max; ++t) {
            for (int w = 0; w < block_pixels_max; ++w) {
                const int u = t < w ? t : w;
                const int v = t < w ? w : t;
                of[t][w] = static_cast<std::uint16_t>(u << low_colour_shift | v << high_colour_shift |
                                                      (w == v ? high_colour_shift : low_colour_shift));
            }
        }
    }
};
constexpr pair_table pair_keys;

// Eight keys, as the sort of the tree's edges takes them (see sort_keys).
using sort_lanes = std::uint32_t __attribute__((vector_size(32)));

// The registers of each build, their operations written out in the functions below so that each is
// compiled for the target of the function it is inlined into (see find_colors_few.cpp).
struct narrow_registers {
    using shorts = std::int16_t __attribute__((vector_size(16)));
    using unsigned_shorts = std::uint16_t __attribute__((vector_size(16)));
    using wide_ints = std::int32_t __attribute__((vector_size(32)));  // as many lanes as shorts
    using keys = std::int32_t __attribute__((vector_size(16)));
    using unsigned_keys = std::uint32_t __attribute__((vector_size(16)));
    using ordered = float __attribute__((vector_size(16)));
    static constexpr int key_count = 4;
    static constexpr std::uint32_t key_offset = key_float_offset;
    static constexpr std::uint32_t outside_key = largest_key;  // of the lanes in the tree
    // Two trees' keys side by side take twice the registers, more than there are of these: one tree
    // alone runs faster.
    static constexpr bool two_trees = false;
    static constexpr bool sign_marks_tree = false;
};
struct wide_registers {
    using shorts = std::int16_t __attribute__((vector_size(32)));
    using unsigned_shorts = std::uint16_t __attribute__((vector_size(32)));
    using wide_ints = std::int32_t __attribute__((vector_size(64)));
    using keys = std::int32_t __attribute__((vector_size(32)));
    using unsigned_keys = std::uint32_t __attribute__((vector_size(32)));
    using ordered = unsigned_keys;
    static constexpr int key_count = 8;
    static constexpr std::uint32_t key_offset = 0;
    static constexpr bool two_trees = true;
    // The lanes of the tree and those past the last colour are marked by their sign (see take_marked_row).
    static constexpr bool sign_marks_tree = true;
};

// One block's tree under construction, on an even number of registers of key_count keys each (a
// group of 16-bit lanes fills two).
template <typename vectors, int registers>
struct many_tree_state {
    using ordered_lanes = typename vectors::ordered;
    static_assert(registers % 2 == 0 && registers * vectors::key_count <= block_pixels_max);
    typename vectors::unsigned_shorts distance[block_pixels_max][registers / 2];  // of every colour to every lane
    // The smallest key from the tree to every lane; outside_key in the tree's lanes and past the last
    // colour. While two trees grow (see two_root_many_tree), other is the second one's.
    ordered_lanes best[registers];
    ordered_lanes other[registers];
    alignas(32) std::int32_t keys[block_pixels_max];  // the edges, then keys above every edge
    int m;
};

// The keys of colour t to the lanes of group g (two registers of keys from a register of
// distances), made of t's row of distances and the colour pairs.
template <typename vectors, int registers>
inline __attribute__((always_inline)) void row_keys(const many_tree_state<vectors, registers>& tree, int t, int g,
                                                    typename vectors::ordered (&row)[2]) {
    using unsigned_short_lanes = typename vectors::unsigned_shorts;
    using unsigned_key_lanes = typename vectors::unsigned_keys;
    using ordered_lanes = typename vectors::ordered;
    constexpr int short_lane_count = 2 * vectors::key_count;
    const unsigned_short_lanes distance = tree.distance[t][g];
    unsigned_short_lanes low;
    std::memcpy(&low, &pair_keys.of[t][g * short_lane_count], sizeof low);
    unsigned_short_lanes first;
    unsigned_short_lanes second;
    interleave_keys(low, distance, first, second);
    row[0] = __builtin_bit_cast(ordered_lanes, __builtin_bit_cast(unsigned_key_lanes, first) + vectors::key_offset);
    row[1] = __builtin_bit_cast(ordered_lanes, __builtin_bit_cast(unsigned_key_lanes, second) + vectors::key_offset);
}

// Every lane's best key brought down to its key from colour t by lower(best, key, register). (The
// registers by reference: passed by value, they would cross between builds, see tree_lanes.h.)
template <typename vectors, int registers, typename lowering>
inline __attribute__((always_inline)) void lower_to_row(many_tree_state<vectors, registers>& tree,
                                                        typename vectors::ordered (&bests)[registers], int t,
                                                        lowering lower) {
    for (int g = 0; g < registers / 2; ++g) {
        typename vectors::ordered row[2];
        row_keys(tree, t, g, row);
        for (int half = 0; half < 2; ++half) lower(bests[2 * g + half], row[half], 2 * g + half);
    }
}

// Every lane's best key brought down to its key from colour t, and the lanes set in done raised to
// outside_key.
template <typename vectors, int registers>
inline __attribute__((always_inline)) void take_row(many_tree_state<vectors, registers>& tree,
                                                    typename vectors::ordered (&bests)[registers], int t,
                                                    const typename vectors::keys (&done)[registers]) {
    using key_lanes = typename vectors::keys;
    using ordered_lanes = typename vectors::ordered;
    lower_to_row(tree, bests, t, [&](ordered_lanes& best, const ordered_lanes& key, int r) __attribute__((always_inline)) {
        const auto lowered = __builtin_bit_cast(key_lanes, best < key ? best : key);
        best = __builtin_bit_cast(ordered_lanes,
                                  (lowered & ~done[r]) | (done[r] & static_cast<std::int32_t>(vectors::outside_key)));
    });
}

// take_row where the sign marks the lanes out of the reach of a key (sign_marks_tree): those of the
// tree and those past the last colour hold negative keys, and every key of a row is positive but
// t's own, whose distance has its top bit set (see start_many_tree). As signed numbers, the smaller
// of a lane's best key and its key from t is then already the new best key, t's lane and the marked
// ones included; as unsigned numbers, the marked keys are above every other, so smallest_key passes
// them over. One minimum a register, in place of a minimum, a comparison and a mask.
template <typename vectors, int registers>
inline __attribute__((always_inline)) void take_marked_row(many_tree_state<vectors, registers>& tree,
                                                           typename vectors::ordered (&bests)[registers], int t) {
    using key_lanes = typename vectors::keys;
    using ordered_lanes = typename vectors::ordered;
    lower_to_row(tree, bests, t, [](ordered_lanes& best, const ordered_lanes& key, int) __attribute__((always_inline)) {
        const auto signed_best = __builtin_bit_cast(key_lanes, best);
        const auto signed_key = __builtin_bit_cast(key_lanes, key);
        best = __builtin_bit_cast(ordered_lanes, signed_best < signed_key ? signed_best : signed_key);
    });
}

// A tree of colour root alone: every lane's key from root, root and the lanes past the last colour out.
template <typename vectors, int registers>
inline __attribute__((always_inline)) void start_at(many_tree_state<vectors, registers>& tree,
                                                    typename vectors::ordered (&bests)[registers],
                                                    const typename vectors::keys (&lane_of)[registers], int root) {
    using key_lanes = typename vectors::keys;
    if constexpr (vectors::sign_marks_tree) {
        for (int r = 0; r < registers; ++r) {
            const key_lanes past_last = lane_of[r] >= tree.m;
            bests[r] = __builtin_bit_cast(typename vectors::ordered, (past_last & INT32_MIN) | (~past_last & INT32_MAX));
        }
        take_marked_row(tree, bests, root);
    } else {
        key_lanes done[registers];
        for (int r = 0; r < registers; ++r) {
            done[r] = (lane_of[r] == root) | (lane_of[r] >= tree.m);
            bests[r] = __builtin_bit_cast(typename vectors::ordered,
                                          key_lanes{} + static_cast<std::int32_t>(vectors::outside_key));
        }
        take_row(tree, bests, root, done);
    }
}

// Every colour's row of distances, and the tree of colour 0 begun (on wide registers also that of
// the last colour). The weighted components of a block of more than 32 colours are at most 32 * 255,
// so they and their differences are 16-bit numbers.
template <typename vectors, int registers>
inline __attribute__((always_inline)) void start_many_tree(many_tree_state<vectors, registers>& tree,
                                                           const many_colour_block& block) {
    using short_lanes = typename vectors::shorts;
    using unsigned_short_lanes = typename vectors::unsigned_shorts;
    using int_lanes = typename vectors::wide_ints;
    using key_lanes = typename vectors::keys;
    constexpr int groups = registers / 2;
    constexpr int short_lane_count = 2 * vectors::key_count;
    const int m = block.m;
    tree.m = m;
    short_lanes s[3][groups];  // weight times component
    std::int16_t scaled[3][groups * short_lane_count];  // the same, to broadcast from
    for (int g = 0; g < groups; ++g) {
        int_lanes value;
        int_lanes weight;
        std::memcpy(&value, block.value + g * short_lane_count, sizeof value);
        std::memcpy(&weight, block.weight + g * short_lane_count, sizeof weight);
        for (int k = 0; k < 3; ++k) {
            s[k][g] = __builtin_convertvector(((value >> (8 * k)) & 0xFF) * weight, short_lanes);
            std::memcpy(&scaled[k][g * short_lane_count], &s[k][g], sizeof s[k][g]);
        }
    }
    unsigned_short_lanes lane_in_group;
    for (int l = 0; l < short_lane_count; ++l) lane_in_group[l] = static_cast<std::uint16_t>(l);
    for (int t = 0; t < m; ++t) {
        for (int g = 0; g < groups; ++g) {
            auto distance = unsigned_short_lanes{};
            for (int k = 0; k < 3; ++k) {
                const short_lanes difference = s[k][g] - scaled[k][t];
                distance += __builtin_bit_cast(unsigned_short_lanes, difference < 0 ? -difference : difference);
            }
            if constexpr (vectors::sign_marks_tree) {
                // t's own lane, to mark it when t joins.
                const auto own = lane_in_group == static_cast<std::uint16_t>(t - g * short_lane_count);
                if (g == t / short_lane_count) distance |= __builtin_bit_cast(unsigned_short_lanes, own) & own_lane_mark;
            }
            tree.distance[t][g] = distance;
        }
    }

    if constexpr (vectors::key_count == 8) {
        // Above every edge, for the sort: set whole, before the edges overwrite the first m - 1.
        for (int e = 0; e < block_pixels_max; e += 8) {
            const sort_lanes above = sort_lanes{} + INT32_MAX;
            std::memcpy(&tree.keys[e], &above, sizeof above);
        }
    }
    key_lanes lane_of[registers];
    lanes_of_registers<vectors, registers>(lane_of);
    start_at(tree, tree.best, lane_of, 0);
    if constexpr (vectors::two_trees) start_at(tree, tree.other, lane_of, m - 1);
}

// The smallest key from a tree to a colour outside it, in every lane of smallest.
template <typename vectors, int registers>
inline __attribute__((always_inline)) void smallest_key(const typename vectors::ordered (&bests)[registers],
                                                        typename vectors::ordered& smallest) {
    using ordered_lanes = typename vectors::ordered;
    ordered_lanes candidate[registers];
    for (int r = 0; r < registers; ++r) candidate[r] = bests[r];
    // Lane by lane, in a tree of minimums rather than a chain, unrolled so that it stays in registers.
#pragma GCC unroll 4
    for (int step = 1; step < registers; step *= 2) {
#pragma GCC unroll 8
        for (int r = 0; r + step < registers; r += 2 * step) {
            candidate[r] = candidate[r] < candidate[r + step] ? candidate[r] : candidate[r + step];
        }
    }
    smallest = candidate[0];
    to_smallest_lane<vectors::key_count>(smallest);
}

// The colour of a key's own lane: the one that joins the tree.
inline int joining_colour(std::int32_t key) { return (key >> (key & lane_shift_mask)) & colour_mask; }

// The colour v of the smallest key joins the tree of bests.
template <typename vectors, int registers>
inline __attribute__((always_inline)) void join_colour(many_tree_state<vectors, registers>& tree,
                                                       typename vectors::ordered (&bests)[registers],
                                                       const typename vectors::ordered& smallest, int v) {
    using key_lanes = typename vectors::keys;
    if constexpr (vectors::sign_marks_tree) {
        take_marked_row(tree, bests, v);
    } else {
        // The lanes that stay or come into the tree: the one of the smallest key and those above it.
        key_lanes done[registers];
        for (int r = 0; r < registers; ++r) {
            done[r] = (bests[r] == smallest) | (bests[r] == __builtin_bit_cast(float, vectors::outside_key));
        }
        take_row(tree, bests, v, done);
    }
}

// Step e of Prim's algorithm: the smallest key from the tree to a colour outside it is tree edge e,
// and that colour joins the tree. Each step waits on the one before.
template <typename vectors, int registers>
inline __attribute__((always_inline)) void grow_many_tree(many_tree_state<vectors, registers>& tree, int e) {
    typename vectors::ordered smallest;
    smallest_key<vectors, registers>(tree.best, smallest);
    const std::int32_t key = __builtin_bit_cast(std::int32_t, smallest[0]);
    tree.keys[e] = key;
    join_colour(tree, tree.best, smallest, joining_colour(key));
}

// Two trees of one block, from its first colour and from its last, grown side by side, so that the
// waits of their steps overlap. The keys all differ, so the smallest key out of either tree is an
// edge of the block's one tree. When a tree's smallest key reaches a colour of the other tree, that
// key joins the two: each lane then takes the smaller of its two keys, the lanes of either tree
// leave, and Prim's algorithm goes on with one tree. Returns the number of edges found. Written for
// the wide registers only.
template <typename vectors, int registers>
inline __attribute__((always_inline)) int grow_two_many_trees(many_tree_state<vectors, registers>& tree) {
    using ordered_lanes = typename vectors::ordered;
    const int m = tree.m;
    std::uint64_t in_first = 1;
    std::uint64_t in_second = std::uint64_t{1} << (m - 1);
    int e = 0;
    for (;;) {
        ordered_lanes first_smallest;
        ordered_lanes second_smallest;
        smallest_key<vectors, registers>(tree.best, first_smallest);
        smallest_key<vectors, registers>(tree.other, second_smallest);
        const std::int32_t first_key = __builtin_bit_cast(std::int32_t, first_smallest[0]);
        const std::int32_t second_key = __builtin_bit_cast(std::int32_t, second_smallest[0]);
        const int u = joining_colour(first_key);
        const int v = joining_colour(second_key);
        tree.keys[e++] = first_key;
        if ((in_second >> u & 1) != 0) break;
        join_colour(tree, tree.best, first_smallest, u);
        in_first |= std::uint64_t{1} << u;
        tree.keys[e++] = second_key;
        if ((in_first >> v & 1) != 0) break;
        join_colour(tree, tree.other, second_smallest, v);
        in_second |= std::uint64_t{1} << v;
    }
    // One tree: a lane of either tree is marked in that tree's keys, by a negative key (see
    // take_marked_row), so the smaller as signed numbers is the lane's key of the joined tree.
    static_assert(vectors::sign_marks_tree);
    using key_lanes = typename vectors::keys;
    for (int r = 0; r < registers; ++r) {
        const auto first = __builtin_bit_cast(key_lanes, tree.best[r]);
        const auto second = __builtin_bit_cast(key_lanes, tree.other[r]);
        tree.best[r] = __builtin_bit_cast(ordered_lanes, first < second ? first : second);
    }
    return e;
}

// Sorting 64 keys on eight registers of eight, ascending, as a network of minimums and maximums (a
// bitonic sort): no branch and no store. Written for the wide registers only.

inline __attribute__((always_inline)) void order_pair(sort_lanes& low, sort_lanes& high) {
    const sort_lanes smaller = low < high ? low : high;
    high = low < high ? high : low;
    low = smaller;
}

// Every lane l of v against lane l ^ distance (distance 4, 2 or 1), the smaller to the lower lane.
template <int distance>
inline __attribute__((always_inline)) void order_within(sort_lanes& v) {
    sort_lanes other;
    if constexpr (distance == 4) {
        other = __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
    } else if constexpr (distance == 2) {
        other = __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
    } else {
        other = __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
    }
    const sort_lanes smaller = v < other ? v : other;
    const sort_lanes larger = v < other ? other : v;
    constexpr int d = distance;
    v = __builtin_shufflevector(smaller, larger, (0 & d) ? 8 : 0, (1 & d) ? 9 : 1, (2 & d) ? 10 : 2, (3 & d) ? 11 : 3,
                                (4 & d) ? 12 : 4, (5 & d) ? 13 : 5, (6 & d) ? 14 : 6, (7 & d) ? 15 : 7);
}

// Registers first .. first + count - 1 hold a bitonic sequence; afterwards they hold it sorted.
template <int count>
inline __attribute__((always_inline)) void merge_bitonic(sort_lanes* v) {
    for (int step = count / 2; step >= 1; step /= 2) {
        for (int r = 0; r < count; ++r) {
            if ((r & step) == 0) order_pair(v[r], v[r + step]);
        }
    }
    for (int r = 0; r < count; ++r) {
        order_within<4>(v[r]);
        order_within<2>(v[r]);
        order_within<1>(v[r]);
    }
}

// Two sorted runs of count registers each at v: the second reversed makes the whole bitonic.
template <int count>
inline __attribute__((always_inline)) void merge_runs(sort_lanes* v) {
    sort_lanes reversed[count];
    for (int r = 0; r < count; ++r) {
        reversed[r] = __builtin_shufflevector(v[2 * count - 1 - r], v[2 * count - 1 - r], 7, 6, 5, 4, 3, 2, 1, 0);
    }
    for (int r = 0; r < count; ++r) v[count + r] = reversed[r];
    merge_bitonic<2 * count>(v);
}

// (Only the wide build calls it; the others count ranks.)
[[maybe_unused]] inline __attribute__((always_inline)) void sort_keys(sort_lanes (&v)[8]) {
    // Each lane across the eight registers (an odd-even merge network of 19 pairs), then each
    // register's lanes made one of the sorted columns.
    constexpr int network[19][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3}, {4, 6}, {5, 7}, {1, 2}, {5, 6},
                                    {0, 4}, {1, 5}, {2, 6}, {3, 7}, {2, 4}, {3, 5}, {1, 2}, {3, 4}, {5, 6}};
    // Unrolled, so that the registers stay registers (a loop over the table goes through memory).
#pragma GCC unroll 19
    for (const auto& pair : network) order_pair(v[pair[0]], v[pair[1]]);
    sort_lanes t[8];
    for (int r = 0; r < 8; r += 2) {
        t[r] = __builtin_shufflevector(v[r], v[r + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[r + 1] = __builtin_shufflevector(v[r], v[r + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    sort_lanes u[8];
    for (int r = 0; r < 8; r += 4) {
        u[r] = __builtin_shufflevector(t[r], t[r + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[r + 1] = __builtin_shufflevector(t[r], t[r + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[r + 2] = __builtin_shufflevector(t[r + 1], t[r + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[r + 3] = __builtin_shufflevector(t[r + 1], t[r + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int r = 0; r < 4; ++r) {
        v[r] = __builtin_shufflevector(u[r], u[r + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        v[r + 4] = __builtin_shufflevector(u[r], u[r + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
    for (int r = 0; r < 8; r += 2) merge_runs<1>(v + r);
    for (int r = 0; r < 8; r += 4) merge_runs<2>(v + r);
    merge_runs<4>(v);
}

// The tree's edges in key order, as colour pairs. The keys all differ, so a key's rank (the number of
// smaller keys) is its place; counting is branch-free and vectorises, unlike a comparison sort. The
// wide build sorts them outright (sort_keys), in fewer instructions. Places past the last key hold
// keys above every edge, which count for no rank and sort last.
template <typename vectors, int registers>
inline __attribute__((always_inline)) void order_many_tree(many_tree_state<vectors, registers>& tree,
                                                           std::uint8_t (*pairs)[2]) {
    using key_lanes = typename vectors::keys;
    constexpr int key_lane_count = vectors::key_count;
    const int edges = tree.m - 1;
    if constexpr (key_lane_count == 8) {
        sort_lanes sorted[8];  // past the edges, the keys start_many_tree set
        std::memcpy(sorted, tree.keys, sizeof sorted);
        sort_keys(sorted);
        using pair_lanes = std::uint16_t __attribute__((vector_size(16)));
        for (int r = 0; r < 8; ++r) {
            // Colour u in the low byte, v in the high one.
            const sort_lanes pair = ((sorted[r] >> low_colour_shift) & colour_mask) |
                                    ((sorted[r] << (8 - high_colour_shift)) & (colour_mask << 8));
            const pair_lanes narrowed = __builtin_convertvector(pair, pair_lanes);
            std::memcpy(pairs[8 * r], &narrowed, sizeof narrowed);
        }
        return;
    }
    for (int e = edges; e < registers * key_lane_count; ++e) tree.keys[e] = INT32_MAX;
    key_lanes edge[registers];
    std::memcpy(edge, tree.keys, sizeof edge);
    key_lanes rank[registers] = {};
    for (int e = 0; e < edges; ++e) {
        const key_lanes key = key_lanes{} + tree.keys[e];
        for (int r = 0; r < registers; ++r) rank[r] -= key < edge[r];
    }
    std::int32_t place[registers * key_lane_count];
    std::memcpy(place, rank, sizeof place);
    for (int e = 0; e < edges; ++e) {
        std::uint8_t* pair = pairs[place[e]];
        pair[0] = static_cast<std::uint8_t>((tree.keys[e] >> low_colour_shift) & colour_mask);
        pair[1] = static_cast<std::uint8_t>((tree.keys[e] >> high_colour_shift) & colour_mask);
    }
}

template <typename vectors, int registers>
inline __attribute__((always_inline)) void one_many_tree(const many_colour_block& block) {
    many_tree_state<vectors, registers> tree;
    start_many_tree(tree, block);
    int e = 0;
    if constexpr (vectors::two_trees) e = grow_two_many_trees(tree);
    for (; e < block.m - 1; ++e) grow_many_tree(tree, e);
    order_many_tree(tree, block.pairs);
}

template <int registers>
void narrow_tree(const many_colour_block& block) {
    one_many_tree<narrow_registers, registers>(block);
}

#if ZUB_WIDE_TREES
template <int registers>
__attribute__((target("avx2"))) void wide_tree(const many_colour_block& block) {
    one_many_tree<wide_registers, registers>(block);
}
#endif

// The registers a block's colours take in each build: whole groups of 16-bit lanes.
int narrow_register_count(int m) { return 2 * ((m + 7) / 8); }
#if ZUB_WIDE_TREES
int wide_register_count(int m) { return 2 * ((m + 15) / 16); }
#endif

// A pixel's colour as one number, as block_colours keeps it.
inline std::uint32_t value_of(const rgb_value& pixel) {
    return static_cast<std::uint32_t>(pixel.component[0]) | static_cast<std::uint32_t>(pixel.component[1]) << 8 |
           static_cast<std::uint32_t>(pixel.component[2]) << 16;
}

// Open addressing for the distinct colours of a block: four times as many slots as pixels keeps
// probes short and rarely more than one.
constexpr int colour_hash_bits = 8;
constexpr std::uint32_t colour_hash_mask = (1u << colour_hash_bits) - 1;
static_assert((1 << colour_hash_bits) >= 4 * block_pixels_max);

// Whether a pixel's colour is a new one is as good as random in a photograph, so the loop has no
// branch on it (a missed branch costs more than both ways): only a taken slot of another colour,
// which is rare, branches to the next slot.
void hashed_colours(int x, const block_pixels& block, block_colours& colours) {
    std::uint8_t slot[colour_hash_mask + 1] = {};  // colour number + 1; 0 is an empty slot
    // The colour of the slot value s; the empty slot's is set to each pixel's own, so that one
    // comparison ends the search at an empty slot or at the pixel's colour.
    std::uint32_t value_of_slot[block_pixels_max + 1];
    std::memset(colours.weight, 0, sizeof colours.weight);
    int count = 0;
    for (int r = 0; r < x; ++r) {
        const auto& row = block[static_cast<std::size_t>(r)];
        for (int c = 0; c < x; ++c) {
            const std::uint32_t value = value_of(row[static_cast<std::size_t>(c)]);
            std::uint32_t h = (value * 0x9E3779B1u) >> (32 - colour_hash_bits);
            value_of_slot[0] = value;
            int s = slot[h];
            while (value_of_slot[s] != value) {
                h = (h + 1) & colour_hash_mask;
                s = slot[h];
            }
            // Arithmetic rather than a choice, which the compiler would make a branch.
            const int fresh = static_cast<int>(static_cast<unsigned>(s - 1) >> 31);  // the empty slot's s - 1 is -1
            const int u = s - 1 + (-fresh & (count + 1 - s));
            count += fresh;
            slot[h] = static_cast<std::uint8_t>(u + 1);
            value_of_slot[u + 1] = value;
            colours.value[u] = value;
            ++colours.weight[u];
            colours.of_pixel[r * x + c] = static_cast<std::uint8_t>(u);
        }
    }
    colours.count = count;
}

#if ZUB_WIDE_TREES
// The pixels of the top-left x by x as value_of numbers, row after row from value[0], a row of the
// block's eight pixels at a time: two loads of 16 bytes (pixels 0 .. 3 from byte 0, 4 .. 7 from byte 8,
// both within the block) spread to four bytes a pixel by one shuffle each. A row's pixels past x are
// written too and are overwritten by the next row; the last row's are left at value[n .. n + 7 - x].
__attribute__((target("avx2,bmi,bmi2"))) void widened_rows(int x, const block_pixels& block,
                                                           std::uint32_t (&value)[block_pixels_max]) {
    static_assert(sizeof(block_pixels) == block_pixels_max * sizeof(rgb_value), "the rows follow each other");
    static_assert(block_size_max == 8 && sizeof(rgb_value) == 3, "a row is 24 bytes");
    const __m128i first = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i second = _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    for (int r = 0; r < x; ++r) {
        const auto* row = reinterpret_cast<const std::uint8_t*>(block[static_cast<std::size_t>(r)].data());
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(value + r * x), _mm_shuffle_epi8(low, first));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(value + r * x + 4), _mm_shuffle_epi8(high, second));
    }
}

// Bit q of the result is set where value[q] is the broadcast pixel, for the 32 pixels of one half of
// lanes (see compared_colours): the comparisons narrowed to bytes, which AVX2 does within the halves
// of a register, come out in pixel order.
__attribute__((target("avx2,bmi,bmi2"))) inline std::uint32_t same_in_half(const __m256i (&group)[4], __m256i same_value) {
    const __m256i low = _mm256_packs_epi32(_mm256_cmpeq_epi32(group[0], same_value), _mm256_cmpeq_epi32(group[1], same_value));
    const __m256i high = _mm256_packs_epi32(_mm256_cmpeq_epi32(group[2], same_value), _mm256_cmpeq_epi32(group[3], same_value));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(low, high)));
}

// Every pixel of the top-left x by x compared with all of them at once: the lowest pixel of its
// colour is the colour's first, the number of pixels of its colour is its weight. A first pixel
// takes the next colour number, any other the number of its colour's first pixel, read back from
// of_pixel: no branch, and no wait from one pixel to the next but the count of colours. Built for
// each x, so that pixels past the last take no comparison where a whole register of them can be
// left out: of the 36 pixels of x = 6, the last four are compared on a register of four.
template <int x>
__attribute__((target("avx2,bmi,bmi2"))) void compared_colours(const block_pixels& block, block_colours& colours) {
    constexpr int n = x * x;
    static_assert(n > 32 && n <= block_pixels_max);
    constexpr bool short_second_half = n <= 36;
    alignas(32) std::uint32_t value[block_pixels_max];
    widened_rows(x, block, value);
    // Past the last pixel: a value no colour has.
    for (int p = n; p < block_pixels_max; ++p) value[p] = UINT32_MAX;
    // The entries past the last colour are 0: stored a register at a time (a memset here becomes a
    // string instruction, slow to start).
    static_assert(sizeof colours.value == 8 * sizeof(__m256i) && sizeof colours.weight == 8 * sizeof(__m256i));
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(colours.value) + r, _mm256_setzero_si256());
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(colours.weight) + r, _mm256_setzero_si256());
    }
    // Register r of a half of 32 pixels holds its pixels 4r .. 4r + 3 and 16 + 4r .. 16 + 4r + 3.
    __m256i lanes[2][4];
    for (int half = 0; half < 2; ++half) {
        for (int r = 0; r < 4; ++r) {
            const std::uint32_t* at = value + 32 * half + 4 * r;
            lanes[half][r] =
                _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(at + 16), reinterpret_cast<const __m128i*>(at));
        }
    }
    const __m128i last_four = _mm_load_si128(reinterpret_cast<const __m128i*>(value + 32));
    int count = 0;
#pragma GCC unroll 2
    for (int p = 0; p < n; ++p) {
        const std::uint32_t pixel = value[p];
        // Broadcast straight from memory, in one instruction.
        const __m256i same_value =
            _mm256_castps_si256(_mm256_broadcast_ss(reinterpret_cast<const float*>(value + p)));
        std::uint64_t second;
        if constexpr (short_second_half) {
            second = static_cast<std::uint32_t>(
                _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(last_four, _mm256_castsi256_si128(same_value)))));
        } else {
            second = same_in_half(lanes[1], same_value);
        }
        const std::uint64_t same = same_in_half(lanes[0], same_value) | second << 32;
        const int first = __builtin_ctzll(same);  // same holds p itself
        // The next colour number, kept if p is the first of its colour: read back from the first
        // pixel, which is p or came before. Whether a pixel is its colour's first is as good as
        // random, and a choice would be a branch.
        colours.of_pixel[p] = static_cast<std::uint8_t>(count);
        const int u = colours.of_pixel[first];
        count += first == p;
        colours.of_pixel[p] = static_cast<std::uint8_t>(u);
        colours.weight[u] = std::popcount(same);
        colours.value[u] = pixel;
    }
    colours.count = count;
}
#endif

}  // namespace

void gather_block_colours(lane_width width, int x, const block_pixels& block, block_colours& colours) {
#if ZUB_WIDE_TREES
    if (width == lane_width::wide) {
        switch (x) {
            case 6: compared_colours<6>(block, colours); break;
            case 7: compared_colours<7>(block, colours); break;
            default: compared_colours<8>(block, colours); break;
        }
        return;
    }
#else
    static_cast<void>(width);
#endif
    hashed_colours(x, block, colours);
    for (int u = colours.count; u < block_pixels_max; ++u) {
        colours.value[u] = 0;
        colours.weight[u] = 0;
    }
}

void many_colour_tree(lane_width width, const many_colour_block& block) {
#if ZUB_WIDE_TREES
    if (width == lane_width::wide) {
        if (wide_register_count(block.m) == 6) {
            wide_tree<6>(block);
        } else {
            wide_tree<8>(block);
        }
        return;
    }
#else
    static_cast<void>(width);
#endif
    switch (narrow_register_count(block.m)) {
        case 10: narrow_tree<10>(block); break;
        case 12: narrow_tree<12>(block); break;
        case 14: narrow_tree<14>(block); break;
        default: narrow_tree<16>(block); break;
    }
}

}  // namespace zub
