#include "compressor/find_colors_few.h"
#include "compressor/find_colors_sixteen.h"
#include "compressor/tree_lanes.h"

#include <bit>
#include <cstring>
#include <type_traits>

// Prim's algorithm once more, built for blocks of up to 32 lanes, where the whole reduction takes a
// few hundred cycles and each step of the tree counts:
//
// - All distances are computed first, a vertex's row of them in one go, so that a step of the tree
//   only loads the row of the vertex that joined; the rows are independent and overlap.
// - A row holds whole 32-bit keys, distance << 15 | u << 10 | v << 5 | w for the vertex pair u < v
//   and the row's lane w: one comparison orders them as (distance, u, v), and the smallest key
//   names the lane w that joins. They are compared as floats (see tree_steps), or as integers where
//   the processor has minimums of them.
// - Vertices stay in their lanes; those in the tree (and lanes that are no vertex) are raised to the
//   largest key, so a step is a minimum, a maximum and a minimum across the lanes.
// - The same steps are built twice: on 16-byte registers for every target, and on 32-byte ones
//   (eight keys at a time) for x86 processors with AVX2, chosen once at run time. Both compute
//   every key exactly, so they give the same tree.

namespace zub {

namespace {

constexpr int key_lane_bits = 5;
constexpr int key_lane_mask = (1 << key_lane_bits) - 1;
static_assert(few_lanes_max <= 1 << key_lane_bits);
// Two colours of one block weigh 63 pixels together at most.
constexpr std::uint32_t distance_max = 3 * 63 * 255;
static_assert((distance_max << 3 * key_lane_bits | 0x7FFFu) + key_float_offset < static_cast<std::uint32_t>(largest_key));

// The low half of every key, doubled: two 16-bit halves side by side make a 32-bit lane of
// distance << 16 | low << 1, one shift from the key.
struct low_key_table {
    std::uint16_t of[few_lanes_max][few_lanes_max];
    constexpr low_key_table() : of{} {
        for (int row = 0; row < few_lanes_max; ++row) {
            for (int w = 0; w < few_lanes_max; ++w) {
                const int u = row < w ? row : w;
                const int v = row < w ? w : row;
                of[row][w] = static_cast<std::uint16_t>((u << 2 * key_lane_bits | v << key_lane_bits | w) << 1);
            }
        }
    }
};
constexpr low_key_table low_keys;

// The largest key in one lane, the others zero, as a sliding window: lane l of the register that
// starts at one_lane_at - v + lanes * r is set when l + lanes * r is v.
constexpr int one_lane_at = few_lanes_max - 1;
struct one_lane_table {
    std::int32_t key[2 * few_lanes_max];
    constexpr one_lane_table() : key{} { key[one_lane_at] = largest_key; }
};
constexpr one_lane_table one_lane;

// The same for the wide build, whose lanes lie in the order of lanes_of_registers: for every lane v,
// the largest key at v's place in each of four registers of eight keys, the other places zero.
struct wide_one_lane_table {
    std::int32_t key[few_lanes_max][4][8];
    constexpr wide_one_lane_table() : key{} {
        for (int r = 0; r < 4; ++r) {
            for (int l = 0; l < 8; ++l) key[16 * (r / 2) + 4 * (r % 2) + (l < 4 ? l : l + 4)][r][l] = largest_key;
        }
    }
};
constexpr wide_one_lane_table wide_one_lane;

// The registers of one build. Their operations are written out where they are used, in the body
// below (__builtin_bit_cast rather than std::bit_cast too), so that every one of them is compiled
// for the target of the function it lands in and no register is passed to a function built for
// another.
struct narrow_vectors {
    using shorts = std::int16_t __attribute__((vector_size(16)));
    using unsigned_shorts = std::uint16_t __attribute__((vector_size(16)));
    using keys = std::int32_t __attribute__((vector_size(16)));
    using unsigned_keys = std::uint32_t __attribute__((vector_size(16)));
    using floats = float __attribute__((vector_size(16)));
    using ordered = floats;  // SSE2 has no minimum of 32-bit integers
    static constexpr int key_count = 4;
};
struct wide_vectors {
    using shorts = std::int16_t __attribute__((vector_size(32)));
    using unsigned_shorts = std::uint16_t __attribute__((vector_size(32)));
    using keys = std::int32_t __attribute__((vector_size(32)));
    using unsigned_keys = std::uint32_t __attribute__((vector_size(32)));
    using floats = float __attribute__((vector_size(32)));
    // AVX2 has minimums of 32-bit integers, of one cycle where a float minimum takes three or four
    // on many processors: the steps of the tree wait on one another, each on a chain of minimums.
    using ordered = keys;
    static constexpr int key_count = 8;
};

// One block's tree under construction. registers: key_count lanes each, enough for all lanes.
// Entries of scaled are read up to 2 * key_count * ((registers + 1) / 2).
template <typename vectors, int registers>
struct tree_state {
    using ordered_lanes = typename vectors::ordered;  // the keys as floats, or as they are
    static constexpr int key_lane_count = vectors::key_count;
    ordered_lanes row[registers * key_lane_count][registers];
    // The mask holds the largest key in the lanes outside the tree's reach (the tree's own and
    // those that are no vertex); best the smallest key from the tree to every lane.
    ordered_lanes mask[registers];
    ordered_lanes best[registers];
    std::int32_t keys[registers * key_lane_count];  // the tree's edges, then the largest key
    int m;
};

// Every vertex's row of keys, and lane 0 in the tree.
template <typename vectors, int registers>
inline __attribute__((always_inline)) void start_tree(tree_state<vectors, registers>& tree, std::uint32_t vertices, int m,
                                                      const std::int16_t (&scaled)[3][few_lanes_max]) {
    using short_lanes = typename vectors::shorts;
    using unsigned_short_lanes = typename vectors::unsigned_shorts;
    using key_lanes = typename vectors::keys;
    using unsigned_key_lanes = typename vectors::unsigned_keys;
    using ordered_lanes = typename vectors::ordered;
    constexpr int key_lane_count = vectors::key_count;
    constexpr int short_lane_count = 2 * key_lane_count;
    constexpr int groups = (registers + 1) / 2;  // 16-bit lanes, two registers of keys each
    static_assert(groups * short_lane_count <= few_lanes_max);
    static_assert(key_lane_count == 4 || registers % 2 == 0, "wide registers hold lanes of both halves of a group");
    tree.m = m;
    // Floats order the keys only once raised (see below); integers order them as they are.
    constexpr std::uint32_t offset = std::is_same_v<ordered_lanes, typename vectors::floats> ? key_float_offset : 0;
    for (int r = 0; r < registers; ++r) {
        const key_lanes largest = key_lanes{} + INT32_MAX;
        std::memcpy(&tree.keys[r * key_lane_count], &largest, sizeof largest);
    }
    short_lanes s[3][groups];
    for (int k = 0; k < 3; ++k) std::memcpy(s[k], scaled[k], sizeof s[k]);

    // Four keys (eight on wide registers) from the 32-bit lanes distance << 16 | low << 1 that two
    // 16-bit halves make. Shifted down to the key and raised by 2^23, a key is the bit pattern of a
    // positive normal float (below 2^31 - 2^23), and positive normal floats order as their bit
    // patterns: float minimums order the keys, one instruction each on every SSE target. Being
    // normal, they compare the same in every floating-point mode. As signed integers the same bits
    // order the same way, which the wide build uses.
    for (std::uint32_t left = vertices; left != 0; left &= left - 1) {
        const int v = std::countr_zero(left);
        for (int g = 0; g < groups; ++g) {
            auto distance = unsigned_short_lanes{};
            for (int k = 0; k < 3; ++k) {
                const short_lanes a = s[k][g];
                const short_lanes b = short_lanes{} + scaled[k][v];
                // No overflow: both are at most 64 * 255.
                const short_lanes difference = a - b;
                distance += __builtin_bit_cast(unsigned_short_lanes, difference < 0 ? -difference : difference);
            }
            unsigned_short_lanes low;
            std::memcpy(&low, &low_keys.of[v][g * short_lane_count], sizeof low);
            unsigned_short_lanes first;
            unsigned_short_lanes second;
            interleave_keys(low, distance, first, second);
            tree.row[v][2 * g] = __builtin_bit_cast(ordered_lanes, (__builtin_bit_cast(unsigned_key_lanes, first) >> 1) + offset);
            if (2 * g + 1 < registers) {
                tree.row[v][2 * g + 1] =
                    __builtin_bit_cast(ordered_lanes, (__builtin_bit_cast(unsigned_key_lanes, second) >> 1) + offset);
            }
        }
    }

    const key_lanes vertex_bits = key_lanes{} + static_cast<std::int32_t>(vertices & ~std::uint32_t{1});
    key_lanes lane_of[registers];
    lanes_of_registers<vectors, registers>(lane_of);
    for (int r = 0; r < registers; ++r) {
        const key_lanes bit = (key_lanes{} + 1) << lane_of[r];
        tree.mask[r] = __builtin_bit_cast(ordered_lanes, ((vertex_bits & bit) == 0) & largest_key);
        tree.best[r] = tree.row[0][r];
    }
}

// Step e of Prim's algorithm: the smallest key from the tree to a lane outside it is tree edge e,
// and its lane joins the tree. Each step waits on the one before.
template <typename vectors, int registers>
inline __attribute__((always_inline)) void grow_tree(tree_state<vectors, registers>& tree, int e) {
    using key_lanes = typename vectors::keys;
    using ordered_lanes = typename vectors::ordered;
    constexpr int key_lane_count = vectors::key_count;
    ordered_lanes candidate[registers];
    for (int r = 0; r < registers; ++r) candidate[r] = tree.best[r] > tree.mask[r] ? tree.best[r] : tree.mask[r];
    // Lane by lane, in a tree of minimums rather than a chain (unrolled: the compiler keeps these
    // loops otherwise).
#pragma GCC unroll 8
    for (int step = 1; step < registers; step *= 2) {
#pragma GCC unroll 8
        for (int r = 0; r + step < registers; r += 2 * step) {
            candidate[r] = candidate[r] < candidate[r + step] ? candidate[r] : candidate[r + step];
        }
    }
    ordered_lanes smallest = candidate[0];
    to_smallest_lane<key_lane_count>(smallest);
    const std::int32_t key = __builtin_bit_cast(std::int32_t, smallest[0]);
    tree.keys[e] = key;
    const int v = key & key_lane_mask;
    for (int r = 0; r < registers; ++r) {
        key_lanes joined;
        if constexpr (key_lane_count == 4) {
            std::memcpy(&joined, &one_lane.key[one_lane_at - v + r * key_lane_count], sizeof joined);
        } else {
            std::memcpy(&joined, wide_one_lane.key[v][r], sizeof joined);
        }
        tree.mask[r] = __builtin_bit_cast(ordered_lanes, __builtin_bit_cast(key_lanes, tree.mask[r]) | joined);
        tree.best[r] = tree.best[r] < tree.row[v][r] ? tree.best[r] : tree.row[v][r];
    }
}

// The tree's edges in key order, as lane pairs. A key's rank is the number of smaller keys, and its
// place in the order; the keys differ in (distance, u, v). Lanes past the last key (the largest key,
// from start_tree) rank m - 1 or more, past every join. The pairs are cut from the keys all at once,
// as the two low bytes of every lane, and then only moved to their places.
template <typename vectors, int registers>
inline __attribute__((always_inline)) void order_tree(tree_state<vectors, registers>& tree, std::uint8_t (*pairs)[2]) {
    using key_lanes = typename vectors::keys;
    constexpr int key_lane_count = vectors::key_count;
    const int m = tree.m;
    key_lanes edge[registers];
    std::memcpy(edge, tree.keys, sizeof edge);
    key_lanes rank[registers] = {};
    for (int e = 0; e < m - 1; ++e) {
        const key_lanes key = key_lanes{} + tree.keys[e];
        for (int r = 0; r < registers; ++r) rank[r] -= key < edge[r];
    }
    std::int32_t place[registers * key_lane_count];
    std::memcpy(place, rank, sizeof place);
    std::int32_t pair[registers * key_lane_count];
    for (int r = 0; r < registers; ++r) {
        const key_lanes lanes = ((edge[r] >> 2 * key_lane_bits) & key_lane_mask) | ((edge[r] >> key_lane_bits) & key_lane_mask) << 8;
        std::memcpy(&pair[r * key_lane_count], &lanes, sizeof lanes);
    }
    static_assert(std::endian::native == std::endian::little, "a pair is the two low bytes of its lane");
    for (int e = 0; e < m - 1; ++e) std::memcpy(pairs[place[e]], &pair[e], 2);
}

template <typename vectors, int registers>
inline __attribute__((always_inline)) void one_tree(const few_lane_block& block) {
    tree_state<vectors, registers> tree;
    start_tree(tree, block.vertices, block.m, *block.scaled);
    for (int e = 0; e < block.m - 1; ++e) grow_tree(tree, e);
    order_tree(tree, block.pairs);
}

// Two blocks' trees side by side: their steps are independent, so the processor overlaps the wait
// of one with the work of the other.
template <typename vectors, int registers>
inline __attribute__((always_inline)) void two_trees(const few_lane_block& first, const few_lane_block& second) {
    tree_state<vectors, registers> a;
    tree_state<vectors, registers> b;
    start_tree(a, first.vertices, first.m, *first.scaled);
    start_tree(b, second.vertices, second.m, *second.scaled);
    const int steps = (first.m > second.m ? first.m : second.m) - 1;
    for (int e = 0; e < steps; ++e) {
        if (e < first.m - 1) grow_tree(a, e);
        if (e < second.m - 1) grow_tree(b, e);
    }
    order_tree(a, first.pairs);
    order_tree(b, second.pairs);
}

template <int registers>
void narrow_tree(const few_lane_block& block) {
    one_tree<narrow_vectors, registers>(block);
}
template <int registers>
void narrow_trees(const few_lane_block& first, const few_lane_block& second) {
    two_trees<narrow_vectors, registers>(first, second);
}

#if ZUB_WIDE_TREES
template <int registers>
__attribute__((target("avx2"))) void wide_tree(const few_lane_block& block) {
    one_tree<wide_vectors, registers>(block);
}
template <int registers>
__attribute__((target("avx2"))) void wide_trees(const few_lane_block& first, const few_lane_block& second) {
    two_trees<wide_vectors, registers>(first, second);
}
#endif

// The registers a block's lanes take in each build.
int narrow_registers(int lanes) { return (lanes + 3) / 4; }
int wide_registers(int lanes) { return lanes <= 16 ? 2 : 4; }
// Eight lanes or fewer fill one narrow register pair at most: nothing to gain from the wide build.
bool takes_wide(lane_width width, int lanes) {
#if ZUB_WIDE_TREES
    return width == lane_width::wide && lanes > 8;
#else
    static_cast<void>(width);
    static_cast<void>(lanes);
    return false;
#endif
}

}  // namespace

bool wide_lanes_supported() {
#if ZUB_WIDE_TREES
    // Initialised once, by whichever thread comes first; the others wait for it. The reduction
    // around the wide tree is built for BMI and BMI2 as well (find_colors_on).
    static const bool supported =
        __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("bmi") != 0 && __builtin_cpu_supports("bmi2") != 0;
    return supported;
#else
    return false;
#endif
}

void few_lane_tree(lane_width width, const few_lane_block& block) {
#if !ZUB_WIDE_TREES
    static_cast<void>(width);
#else
    if (takes_wide(width, block.lanes)) {
        if (takes_sixteen_lanes(block)) {
            sixteen_lane_tree(block);
            return;
        }
        // Whole groups of 16 lanes (see start_tree).
        if (wide_registers(block.lanes) == 2) {
            wide_tree<2>(block);
        } else {
            wide_tree<4>(block);
        }
        return;
    }
#endif
    switch (narrow_registers(block.lanes)) {
        case 1: narrow_tree<1>(block); break;
        case 2: narrow_tree<2>(block); break;
        case 3: narrow_tree<3>(block); break;
        case 4: narrow_tree<4>(block); break;
        case 5: narrow_tree<5>(block); break;
        case 6: narrow_tree<6>(block); break;
        case 7: narrow_tree<7>(block); break;
        default: narrow_tree<8>(block); break;
    }
}

void few_lane_trees(lane_width width, const few_lane_block& first, const few_lane_block& second) {
    const bool wide = takes_wide(width, first.lanes);
    if (wide != takes_wide(width, second.lanes) || (wide && takes_sixteen_lanes(first) != takes_sixteen_lanes(second)) ||
        (wide ? wide_registers(first.lanes) != wide_registers(second.lanes)
              : narrow_registers(first.lanes) != narrow_registers(second.lanes))) {
        few_lane_tree(width, first);
        few_lane_tree(width, second);
        return;
    }
#if ZUB_WIDE_TREES
    if (wide) {
        if (takes_sixteen_lanes(first)) {
            sixteen_lane_trees(first, second);
        } else if (wide_registers(first.lanes) == 2) {
            wide_trees<2>(first, second);
        } else {
            wide_trees<4>(first, second);
        }
        return;
    }
#endif
    switch (narrow_registers(first.lanes)) {
        case 1: narrow_trees<1>(first, second); break;
        case 2: narrow_trees<2>(first, second); break;
        case 3: narrow_trees<3>(first, second); break;
        case 4: narrow_trees<4>(first, second); break;
        case 5: narrow_trees<5>(first, second); break;
        case 6: narrow_trees<6>(first, second); break;
        case 7: narrow_trees<7>(first, second); break;
        default: narrow_trees<8>(first, second); break;
    }
}

}  // namespace zub
