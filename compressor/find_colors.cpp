#include "compressor/find_colors.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "compressor/find_colors_plain.h"
#include "formats/pattern.h"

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
//   edges. A dense Prim's algorithm finds the tree in m * m steps, computing every distance once, eight
//   colours at a time; only its m - 1 edges are sorted.
// - The joins are then replayed on the colours' clusters, each keeping its label, weight and colour.

namespace zub {

namespace {

// Eight 16-bit lanes: one SSE2 register (other targets get what the compiler makes of it).
using lanes = std::int16_t __attribute__((vector_size(16)));
using unsigned_lanes = std::uint16_t __attribute__((vector_size(16)));
constexpr int lane_count = 8;
constexpr int lane_groups = block_pixels_max / lane_count;

constexpr lanes splat(std::int16_t value) { return lanes{value, value, value, value, value, value, value, value}; }

// A distance, at most 3 * 63 * 255, is an unsigned 16-bit number; the lanes keep it with its top
// bit flipped, so that signed comparisons order distances as unsigned.
constexpr std::uint16_t distance_flip = 0x8000;
constexpr std::int16_t no_distance = INT16_MAX;  // above every flipped distance
constexpr std::int16_t no_pair = INT16_MAX;

// A colour pair u < v as one number ordered as (u, v); with the distance above it, the join key,
// ordered as (distance, u, v).
constexpr int pair_colour_bits = 6;
constexpr int pair_colour_mask = (1 << pair_colour_bits) - 1;
constexpr int key_distance_shift = 2 * pair_colour_bits;

// Open addressing for the distinct colours of a block: four times as many slots as pixels keeps
// probes short and rarely more than one.
constexpr int colour_hash_bits = 8;
constexpr std::uint32_t colour_hash_mask = (1u << colour_hash_bits) - 1;
static_assert((1 << colour_hash_bits) >= 4 * block_pixels_max);

// The block's distinct colours in order of their first pixel, with the number of pixels of each.
struct colour_set {
    int count;
    rgb_value colour[block_pixels_max];
    std::uint32_t packed[block_pixels_max];
    int weight[block_pixels_max];
    std::uint8_t of_pixel[block_pixels_max];  // colour number of every pixel
};

void gather_colours(int x, const block_pixels& block, colour_set& colours) {
    std::uint8_t slot[colour_hash_mask + 1] = {};  // colour number + 1; 0 is an empty slot
    colours.count = 0;
    for (int r = 0; r < x; ++r) {
        const auto& row = block[static_cast<std::size_t>(r)];
        for (int c = 0; c < x; ++c) {
            const rgb_value& pixel = row[static_cast<std::size_t>(c)];
            const std::uint32_t value = static_cast<std::uint32_t>(pixel.component[0]) |
                                        static_cast<std::uint32_t>(pixel.component[1]) << 8 |
                                        static_cast<std::uint32_t>(pixel.component[2]) << 16;
            std::uint32_t h = (value * 0x9E3779B1u) >> (32 - colour_hash_bits);
            int u;
            for (;;) {
                if (slot[h] == 0) {
                    u = colours.count++;
                    slot[h] = static_cast<std::uint8_t>(u + 1);
                    colours.colour[u] = pixel;
                    colours.packed[u] = value;
                    colours.weight[u] = 0;
                    break;
                }
                u = slot[h] - 1;
                if (colours.packed[u] == value) break;
                h = (h + 1) & colour_hash_mask;
            }
            ++colours.weight[u];
            colours.of_pixel[r * x + c] = static_cast<std::uint8_t>(u);
        }
    }
}

// Prim's algorithm over the colours outside the tree, kept packed at the front of lane arrays (lanes
// past the end hold stale values and are masked out); position[u] finds colour u.
struct prim_state {
    lanes scaled[3][lane_groups];  // weight times component: the distances are between these
    lanes vertex[lane_groups];
    lanes best_distance[lane_groups];  // flipped; smallest from the tree to the colour
    lanes best_pair[lane_groups];      // its colour pair
    std::uint8_t position[block_pixels_max];
    int remaining;
    // The join key of the smallest (best_distance, best_pair) over the colours outside the tree.
    std::uint32_t next_key;
};

// Takes colour v out of the arrays into the tree and brings every remaining colour's best edge up to
// date with its edge to v, finding the smallest of them on the way.
void attach(prim_state& state, int v) {
    const int at = state.position[v];
    const int last = --state.remaining;
    const int moved = state.vertex[last / lane_count][last % lane_count];
    lanes s[3];
    for (int k = 0; k < 3; ++k) {
        s[k] = splat(state.scaled[k][at / lane_count][at % lane_count]);
        state.scaled[k][at / lane_count][at % lane_count] = state.scaled[k][last / lane_count][last % lane_count];
    }
    state.vertex[at / lane_count][at % lane_count] = static_cast<std::int16_t>(moved);
    state.best_distance[at / lane_count][at % lane_count] = state.best_distance[last / lane_count][last % lane_count];
    state.best_pair[at / lane_count][at % lane_count] = state.best_pair[last / lane_count][last % lane_count];
    state.position[moved] = static_cast<std::uint8_t>(at);
    const lanes lane_number = {0, 1, 2, 3, 4, 5, 6, 7};

    const lanes tree_vertex = splat(static_cast<std::int16_t>(v));
    lanes smallest_distance = splat(no_distance);
    lanes smallest_pair = splat(no_pair);
    // Only the last group can hold lanes past the end; they are kept out of the smallest.
    const auto update = [&](int g, lanes outside) {
        auto distance = std::bit_cast<unsigned_lanes>(splat(INT16_MIN));  // the flip
        for (int k = 0; k < 3; ++k) {
            const lanes a = state.scaled[k][g];
            distance += std::bit_cast<unsigned_lanes>((a > s[k] ? a : s[k]) - (a < s[k] ? a : s[k]));
        }
        const lanes flipped = std::bit_cast<lanes>(distance);
        // (low << 6) + high = low * 63 + (low + high)
        const lanes u = state.vertex[g];
        const lanes pair = (u < tree_vertex ? u : tree_vertex) * splat(63) + (u + tree_vertex);
        lanes best = state.best_distance[g];
        lanes best_pair = state.best_pair[g];
        const auto closer = (flipped < best) | ((flipped == best) & (pair < best_pair));
        best = closer ? flipped : best;
        best_pair = closer ? pair : best_pair;
        state.best_distance[g] = best;
        state.best_pair[g] = best_pair;

        best = outside ? best : splat(no_distance);
        const auto smaller = (best < smallest_distance) | ((best == smallest_distance) & (best_pair < smallest_pair));
        smallest_distance = smaller ? best : smallest_distance;
        smallest_pair = smaller ? best_pair : smallest_pair;
    };
    const int full_groups = state.remaining / lane_count;
    for (int g = 0; g < full_groups; ++g) update(g, splat(-1));
    if (state.remaining % lane_count != 0) {
        update(full_groups, lane_number < splat(static_cast<std::int16_t>(state.remaining % lane_count)));
    }
    // Across the lanes: the pair below the distance in 32-bit lanes orders them as (distance, pair).
    static_assert(std::endian::native == std::endian::little, "the pair is the low half of a 32-bit lane");
    using wide_lanes = std::int32_t __attribute__((vector_size(16)));
    const auto wide_min = [](wide_lanes a, wide_lanes b) { return a < b ? a : b; };
    wide_lanes wide = wide_min(
        std::bit_cast<wide_lanes>(__builtin_shufflevector(smallest_pair, smallest_distance, 0, 8, 1, 9, 2, 10, 3, 11)),
        std::bit_cast<wide_lanes>(__builtin_shufflevector(smallest_pair, smallest_distance, 4, 12, 5, 13, 6, 14, 7, 15)));
    wide = wide_min(wide, __builtin_shufflevector(wide, wide, 2, 3, 0, 1));
    wide = wide_min(wide, __builtin_shufflevector(wide, wide, 1, 0, 3, 2));
    const auto distance = static_cast<std::uint16_t>(static_cast<std::uint32_t>(wide[0]) >> 16 ^ distance_flip);
    const auto smallest = static_cast<std::uint32_t>(distance) << key_distance_shift | (static_cast<std::uint32_t>(wide[0]) & 0xFFFF);
    state.next_key = smallest;
}

// The minimum spanning tree of the colours under the join keys, its m - 1 edge keys in edges in no
// particular order.
void spanning_tree(const colour_set& colours, std::int32_t* edges) {
    const int m = colours.count;
    prim_state state;
    for (int g = 0; g < (m + lane_count - 1) / lane_count; ++g) {
        for (int k = 0; k < 3; ++k) state.scaled[k][g] = lanes{};
        state.vertex[g] = lanes{};
        state.best_distance[g] = splat(no_distance);
        state.best_pair[g] = splat(no_pair);
    }
    for (int u = 0; u < m; ++u) {
        for (int k = 0; k < 3; ++k) {
            state.scaled[k][u / lane_count][u % lane_count] = static_cast<std::int16_t>(colours.weight[u] * colours.colour[u].component[k]);
        }
        state.vertex[u / lane_count][u % lane_count] = static_cast<std::int16_t>(u);
        state.position[u] = static_cast<std::uint8_t>(u);
    }
    state.remaining = m;

    std::uint64_t in_tree = 1;
    attach(state, 0);
    for (int e = 0; e < m - 1; ++e) {
        edges[e] = static_cast<std::int32_t>(state.next_key);
        const auto pair = static_cast<int>(state.next_key & ((1u << key_distance_shift) - 1));
        // The edge's end outside the tree joins it.
        const int low = pair >> pair_colour_bits;
        const int high = pair & pair_colour_mask;
        const int v = (in_tree >> low) & 1 ? high : low;
        in_tree |= std::uint64_t{1} << v;
        if (e + 1 < m - 1) attach(state, v);
    }
}

// n / d rounded down, for a weighted sum n of components (at most 255 * d) and a weight d from 1 to
// 64, as a multiplication by M = ceil(2^20 / d) = (2^20 + r) / d, r < d: n * M / 2^20 exceeds n / d
// by n * r / (d * 2^20) < 1 / d, too little to reach the next whole number.
constexpr int reciprocal_shift = 20;
struct reciprocal_table {
    std::uint64_t of[block_pixels_max + 1];
    constexpr reciprocal_table() : of{} {
        for (int d = 1; d <= block_pixels_max; ++d) {
            of[d] = ((std::uint64_t{1} << reciprocal_shift) + static_cast<std::uint64_t>(d) - 1) / static_cast<std::uint64_t>(d);
        }
    }
};
constexpr reciprocal_table reciprocals;

constexpr int divide(int n, int d) {
    return static_cast<int>((static_cast<std::uint64_t>(n) * reciprocals.of[d]) >> reciprocal_shift);
}

// The quotient grows with n, so it is right everywhere once it is right on both sides of every step:
// at k * d - 1 and at k * d.
constexpr bool divide_is_exact() {
    for (int d = 1; d <= block_pixels_max; ++d) {
        for (int k = 1; k <= 255; ++k) {
            if (divide(k * d - 1, d) != k - 1 || divide(k * d, d) != k) return false;
        }
    }
    return divide(0, 1) == 0;
}
static_assert(divide_is_exact());

}  // namespace

void find_colors(int x, int y, const block_pixels& block, block_palette& palette, index_pattern& pattern,
                 int& count) {
    // Four pixels have six pairs: scanning them a pass or two is quicker than building the tree.
    if (x == 2 && y == 2) {
        find_colors_plain(x, y, block, palette, pattern, count);
        return;
    }
    const int n = x * x;
    colour_set colours;
    gather_colours(x, block, colours);
    const int m = colours.count;

    // Clusters of colours, each with its members in a list headed by its root, a colour that holds
    // the cluster's label (a colour number), weight and colour.
    std::uint8_t root[block_pixels_max];
    std::uint8_t next_member[block_pixels_max];
    std::uint8_t last_member[block_pixels_max];
    int members[block_pixels_max];
    std::uint8_t label[block_pixels_max];
    int weight[block_pixels_max];
    int colour[block_pixels_max][3];
    for (int u = 0; u < m; ++u) {
        root[u] = static_cast<std::uint8_t>(u);
        last_member[u] = static_cast<std::uint8_t>(u);
        members[u] = 1;
        label[u] = static_cast<std::uint8_t>(u);
        weight[u] = colours.weight[u];
        for (int k = 0; k < 3; ++k) colour[u][k] = colours.colour[u].component[k];
    }

    if (m > y) {
        // Padded to a multiple of 8 with keys above every edge, which count for no rank.
        std::int32_t edges[block_pixels_max];
        spanning_tree(colours, edges);
        const int padded = (m - 1 + 7) & ~7;
        for (int e = m - 1; e < padded; ++e) edges[e] = INT32_MAX;
        // In key order. The keys are all different, so each key's rank (the number of smaller keys)
        // is its place; counting them is branch-free and vectorises, unlike a comparison sort.
        std::int32_t sorted[block_pixels_max];
        for (int e = 0; e < m - 1; ++e) {
            int rank = 0;
            for (int other = 0; other < padded; ++other) rank += edges[other] < edges[e] ? 1 : 0;
            sorted[rank] = edges[e];
        }
        for (int e = 0; e < m - y; ++e) {
            const int a = root[(sorted[e] >> pair_colour_bits) & pair_colour_mask];
            const int b = root[sorted[e] & pair_colour_mask];
            // The rounded-down weighted mean, and a's label.
            const int joined = weight[a] + weight[b];
            int merged[3];
            for (int k = 0; k < 3; ++k) merged[k] = divide(colour[a][k] * weight[a] + colour[b][k] * weight[b], joined);
            const std::uint8_t joined_label = label[a];
            // The smaller list moves into the larger.
            const int keep = members[a] >= members[b] ? a : b;
            const int gone = keep == a ? b : a;
            int member = gone;
            for (int i = 0; i < members[gone]; ++i, member = next_member[member]) root[member] = static_cast<std::uint8_t>(keep);
            next_member[last_member[keep]] = static_cast<std::uint8_t>(gone);
            last_member[keep] = last_member[gone];
            members[keep] += members[gone];
            label[keep] = joined_label;
            weight[keep] = joined;
            for (int k = 0; k < 3; ++k) colour[keep][k] = merged[k];
        }
    }

    // Palette in the order of the clusters' labels: a label is a colour number, and colour numbers
    // follow the first pixels, so this is the order of the root pixels.
    int entries = 0;
    std::uint8_t entry[block_pixels_max];  // palette entry of a root
    std::uint32_t entry_colour[colours_max];
    for (int u = 0; u < m; ++u) {
        const int r = root[u];
        if (label[r] != u) continue;
        entry[r] = static_cast<std::uint8_t>(entries);
        rgb_value& out = palette[static_cast<std::size_t>(entries)];
        for (int k = 0; k < 3; ++k) out.component[k] = static_cast<std::uint8_t>(colour[r][k]);
        entry_colour[entries++] = static_cast<std::uint32_t>(colour[r][0] | colour[r][1] << 8 | colour[r][2] << 16);
    }
    count = entries;

    // A cluster shows the last palette entry equal to its colour, so the largest index is K - 1 even
    // when two clusters end with one colour.
    std::uint8_t shown[colours_max];
    for (int e = 0; e < entries; ++e) {
        int last = e;
        for (int later = e + 1; later < entries; ++later) last = entry_colour[later] == entry_colour[e] ? later : last;
        shown[e] = static_cast<std::uint8_t>(last);
    }
    std::uint8_t index_of_colour[block_pixels_max];
    for (int u = 0; u < m; ++u) index_of_colour[u] = shown[entry[root[u]]];

    index_array indices;
    for (int p = 0; p < n; ++p) indices[static_cast<std::size_t>(p)] = index_of_colour[colours.of_pixel[p]];
    pattern.fill(0);
    calc_pattern(n, bits_per_index(y), indices.data(), pattern.data());
}

}  // namespace zub
