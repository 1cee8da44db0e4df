#include "compressor/find_colors_few.h"

#include <bit>
#include <cstring>

// Prim's algorithm once more, built for blocks of up to 32 lanes, where the whole reduction takes a
// few hundred cycles and each step of the tree counts:
//
// - All distances are computed first, a vertex's row of them in one go, so that a step of the tree
//   only loads the row of the vertex that joined; the rows are independent and overlap.
// - A row holds whole 32-bit keys, distance << 15 | u << 10 | v << 5 | w for the vertex pair u < v
//   and the row's lane w: one comparison orders them as (distance, u, v), and the smallest key
//   names the lane w that joins. They are compared as floats (see as_float).
// - Vertices stay in their lanes; those in the tree (and lanes that are no vertex) are raised to the
//   largest key, so a step is a minimum, a maximum and a minimum across the lanes.

namespace zub {

namespace {

using short_lanes = std::int16_t __attribute__((vector_size(16)));
using unsigned_short_lanes = std::uint16_t __attribute__((vector_size(16)));
using key_lanes = std::int32_t __attribute__((vector_size(16)));
using unsigned_key_lanes = std::uint32_t __attribute__((vector_size(16)));
using float_lanes = float __attribute__((vector_size(16)));
constexpr int short_lane_count = 8;
constexpr int key_lane_count = 4;

constexpr int key_lane_bits = 5;
constexpr int key_lane_mask = (1 << key_lane_bits) - 1;
static_assert(few_lanes_max <= 1 << key_lane_bits);
// Above every key: the bit pattern of positive infinity.
constexpr std::int32_t largest_key = 0x7F800000;
constexpr std::uint32_t key_float_offset = 1u << 23;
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

constexpr short_lanes splat(std::int16_t value) { return short_lanes{value, value, value, value, value, value, value, value}; }
constexpr key_lanes splat(std::int32_t value) { return key_lanes{value, value, value, value}; }
constexpr float_lanes smaller(float_lanes a, float_lanes b) { return a < b ? a : b; }
constexpr float_lanes larger(float_lanes a, float_lanes b) { return a > b ? a : b; }

// Lane by lane, in a tree of minimums rather than a chain.
template <int count>
float_lanes smallest_of(const float_lanes* lanes) {
    if constexpr (count == 1) {
        return lanes[0];
    } else {
        return smaller(smallest_of<count / 2>(lanes), smallest_of<count - count / 2>(lanes + count / 2));
    }
}

// Four keys from the 32-bit lanes distance << 16 | low << 1 that two 16-bit halves make. Shifted
// down to the key and raised by 2^23, a key is the bit pattern of a positive normal float (below
// 2^31 - 2^23), and positive normal floats order as their bit patterns: float minimums order the
// keys, one instruction each on every SSE target. Being normal, they compare the same in every
// floating-point mode.
float_lanes as_float(unsigned_short_lanes halves) {
    return std::bit_cast<float_lanes>((std::bit_cast<unsigned_key_lanes>(halves) >> 1) + key_float_offset);
}

// The largest key in one lane, the others zero, as a sliding window: lane l of the register that
// starts at one_lane_at - v + 4 r is set when l + 4 r is v.
constexpr int one_lane_at = few_lanes_max - 1;
struct one_lane_table {
    std::int32_t key[2 * few_lanes_max];
    constexpr one_lane_table() : key{} { key[one_lane_at] = largest_key; }
};
constexpr one_lane_table one_lane;

// registers: four lanes each, enough for all lanes.
template <int registers>
void tree(std::uint32_t vertices, int m, const std::int16_t (&scaled)[3][few_lanes_max], std::uint8_t (*pairs)[2]) {
    constexpr int groups = (registers + 1) / 2;  // eight 16-bit lanes each
    short_lanes s[3][groups];
    for (int k = 0; k < 3; ++k) std::memcpy(s[k], scaled[k], sizeof s[k]);

    float_lanes row[registers * key_lane_count][registers];
    for (std::uint32_t left = vertices; left != 0; left &= left - 1) {
        const int v = std::countr_zero(left);
        for (int g = 0; g < groups; ++g) {
            auto distance = unsigned_short_lanes{};
            for (int k = 0; k < 3; ++k) {
                const short_lanes a = s[k][g];
                const short_lanes b = splat(scaled[k][v]);
                distance += std::bit_cast<unsigned_short_lanes>((a > b ? a : b) - (a < b ? a : b));
            }
            unsigned_short_lanes low;
            std::memcpy(&low, &low_keys.of[v][g * short_lane_count], sizeof low);
            row[v][2 * g] = as_float(__builtin_shufflevector(low, distance, 0, 8, 1, 9, 2, 10, 3, 11));
            if (2 * g + 1 < registers) row[v][2 * g + 1] = as_float(__builtin_shufflevector(low, distance, 4, 12, 5, 13, 6, 14, 7, 15));
        }
    }

    // Lane 0 starts the tree. The mask holds the largest key in the lanes outside the tree's reach
    // (the tree's own and those that are no vertex).
    float_lanes mask[registers];
    float_lanes best[registers];
    const key_lanes vertex_bits = splat(static_cast<std::int32_t>(vertices & ~std::uint32_t{1}));
    for (int r = 0; r < registers; ++r) {
        const key_lanes bit = key_lanes{1, 2, 4, 8} << (r * key_lane_count);
        mask[r] = std::bit_cast<float_lanes>(((vertex_bits & bit) == splat(0)) & splat(largest_key));
        best[r] = row[0][r];
    }
    std::int32_t keys[few_lanes_max];
    for (int e = 0; e < m - 1; ++e) {
        float_lanes candidate[registers];
        for (int r = 0; r < registers; ++r) candidate[r] = larger(best[r], mask[r]);
        float_lanes smallest = smallest_of<registers>(candidate);
        smallest = smaller(smallest, __builtin_shufflevector(smallest, smallest, 2, 3, 0, 1));
        smallest = smaller(smallest, __builtin_shufflevector(smallest, smallest, 1, 0, 3, 2));
        const std::int32_t key = std::bit_cast<std::int32_t>(smallest[0]);
        keys[e] = key;
        const int v = key & key_lane_mask;
        for (int r = 0; r < registers; ++r) {
            key_lanes joined;
            std::memcpy(&joined, &one_lane.key[one_lane_at - v + r * key_lane_count], sizeof joined);
            mask[r] = std::bit_cast<float_lanes>(std::bit_cast<key_lanes>(mask[r]) | joined);
            best[r] = smaller(best[r], row[v][r]);
        }
    }

    // A key's rank is the number of smaller keys, and its place in the order; the keys differ in
    // (distance, u, v). Lanes past the last key rank m - 1 or more, past every join.
    for (int e = m - 1; e < registers * key_lane_count; ++e) keys[e] = INT32_MAX;
    key_lanes edge[registers];
    std::memcpy(edge, keys, sizeof edge);
    key_lanes rank[registers] = {};
    for (int e = 0; e < m - 1; ++e) {
        const key_lanes key = splat(keys[e]);
        for (int r = 0; r < registers; ++r) rank[r] -= key < edge[r];
    }
    std::int32_t place[registers * key_lane_count];
    std::memcpy(place, rank, sizeof place);
    for (int e = 0; e < m - 1; ++e) {
        std::uint8_t* pair = pairs[place[e]];
        pair[0] = static_cast<std::uint8_t>((keys[e] >> 2 * key_lane_bits) & key_lane_mask);
        pair[1] = static_cast<std::uint8_t>((keys[e] >> key_lane_bits) & key_lane_mask);
    }
}

}  // namespace

void few_lane_tree(int lanes, std::uint32_t vertices, int m, const std::int16_t (&scaled)[3][few_lanes_max],
                   std::uint8_t (*pairs)[2]) {
    switch ((lanes + key_lane_count - 1) / key_lane_count) {
        case 1: tree<1>(vertices, m, scaled, pairs); break;
        case 2: tree<2>(vertices, m, scaled, pairs); break;
        case 3: tree<3>(vertices, m, scaled, pairs); break;
        case 4: tree<4>(vertices, m, scaled, pairs); break;
        case 5: tree<5>(vertices, m, scaled, pairs); break;
        case 6: tree<6>(vertices, m, scaled, pairs); break;
        case 7: tree<7>(vertices, m, scaled, pairs); break;
        default: tree<8>(vertices, m, scaled, pairs); break;
    }
}

}  // namespace zub
