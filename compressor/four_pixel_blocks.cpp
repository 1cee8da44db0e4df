#include "compressor/four_pixel_blocks.h"

#include <bit>
#include <cstdint>
#include <cstring>

// Four pixels hold at most four colours, so the whole reduction is a handful of comparisons in
// straight-line code:
//
// - A colour sits at the lane of its first pixel, as in find_colors, so lane order is colour order.
// - Up to y colours are kept as they come.
// - Otherwise y = 2 and three or four colours must become two: one join or two. The joins are the
//   smallest tree edges under the keys (distance, u, v), and with four colours or fewer any two
//   edges form no cycle, so the joins are simply the smallest pair keys of all.
// - The joins are replayed on the clusters as find_colors does: the cluster of u keeps its label
//   and takes the rounded-down weighted mean (its label is not always the lower one).

namespace zub {

namespace {

constexpr int pixels = 4;

// n / d rounded down for a weighted sum n of components (at most 255 * d) and a weight d of 1 to
// 4, as n * ceil(2^16 / d) / 2^16: the product exceeds n / d by less than n / 2^16 < 1 / d, too
// little to reach the next whole number.
constexpr int reciprocal_shift = 16;
constexpr int reciprocal[pixels + 1] = {0, 1 << reciprocal_shift, (1 << reciprocal_shift) / 2, (1 << reciprocal_shift) / 3 + 1,
                                        (1 << reciprocal_shift) / 4};
constexpr int divide(int n, int d) { return n * reciprocal[d] >> reciprocal_shift; }
constexpr bool divide_is_exact() {
    for (int d = 1; d <= pixels; ++d) {
        for (int n = 0; n <= 255 * d; ++n) {
            if (divide(n, d) != n / d) return false;
        }
    }
    return true;
}
static_assert(divide_is_exact());

int component(std::uint32_t colour, int k) { return static_cast<int>(colour >> (8 * k) & 0xFF); }

// A lane pair's key, ordered as (distance, u, v); pairs with a lane that holds no colour above all.
int pair_key(const int (&scaled)[pixels][3], unsigned fresh, int u, int v) {
    int distance = 0;
    for (int k = 0; k < 3; ++k) {
        const int difference = scaled[u][k] - scaled[v][k];
        distance += difference < 0 ? -difference : difference;
    }
    const bool both = (fresh >> u & fresh >> v & 1) != 0;
    return both ? distance << 4 | u << 2 | v : INT32_MAX;
}

// The joins of a block of three or four colours down to two: the palette and every lane's index.
void join_to_two(std::uint32_t (&colour)[pixels], int (&weight)[pixels], unsigned fresh, int joins, block_palette& palette,
                 int (&index_of_lane)[pixels]) {
    int scaled[pixels][3];  // weight times component
    for (int l = 0; l < pixels; ++l) {
        for (int k = 0; k < 3; ++k) scaled[l][k] = weight[l] * component(colour[l], k);
    }
    const int keys[6] = {pair_key(scaled, fresh, 0, 1), pair_key(scaled, fresh, 0, 2), pair_key(scaled, fresh, 0, 3),
                         pair_key(scaled, fresh, 1, 2), pair_key(scaled, fresh, 1, 3), pair_key(scaled, fresh, 2, 3)};
    int first = INT32_MAX;
    int second = INT32_MAX;
    for (int key : keys) {
        const int larger = key > first ? key : first;
        first = key < first ? key : first;
        second = larger < second ? larger : second;
    }
    int root[pixels] = {0, 1, 2, 3};
    const int chosen[2] = {first, second};
    for (int e = 0; e < joins; ++e) {
        const int a = root[chosen[e] >> 2 & 3];
        const int b = root[chosen[e] & 3];
        const int joined = weight[a] + weight[b];
        std::uint32_t mean = 0;
        for (int k = 0; k < 3; ++k) {
            const int sum = component(colour[a], k) * weight[a] + component(colour[b], k) * weight[b];
            mean |= static_cast<std::uint32_t>(divide(sum, joined)) << (8 * k);
        }
        colour[a] = mean;
        weight[a] = joined;
        for (int& r : root) r = r == b ? a : r;
    }
    // The two lanes rooted at themselves, in lane order (a join may keep the higher root).
    unsigned roots = 0;
    for (int l = 0; l < pixels; ++l) roots |= ((fresh >> l & 1) != 0 && root[l] == l ? 1u : 0u) << l;
    const int low = std::countr_zero(roots);
    const int high = static_cast<int>(std::bit_width(roots)) - 1;
    std::memcpy(&palette[0], &colour[low], sizeof(rgb_value));
    std::memcpy(&palette[1], &colour[high], sizeof(rgb_value));
    // Two clusters of one colour both show the later entry.
    const bool same = colour[low] == colour[high];
    for (int l = 0; l < pixels; ++l) index_of_lane[l] = same || root[l] == high ? 1 : 0;
}

}  // namespace

void reduce_four_pixels(int y, const block_pixels& block, colour_reduction& out) {
    std::uint32_t colour[pixels];
    for (int p = 0; p < pixels; ++p) {
        // Four bytes: the fourth, the next pixel's, dropped.
        std::memcpy(&colour[p], &block[static_cast<std::size_t>(p / 2)][static_cast<std::size_t>(p % 2)], sizeof colour[p]);
        colour[p] &= 0xFFFFFFu;
    }
    // Every pixel's first pixel of its colour, and the lanes that hold a colour with its weight.
    const int first_pixel[pixels] = {
        0, colour[1] == colour[0] ? 0 : 1, colour[2] == colour[0] ? 0 : colour[2] == colour[1] ? 1 : 2,
        colour[3] == colour[0] ? 0 : colour[3] == colour[1] ? 1 : colour[3] == colour[2] ? 2 : 3};
    int weight[pixels] = {};
    unsigned fresh = 0;
    int colours_before[pixels];  // of every lane
    int m = 0;
    for (int p = 0; p < pixels; ++p) {
        ++weight[first_pixel[p]];
        fresh |= (first_pixel[p] == p ? 1u : 0u) << p;
        colours_before[p] = m;
        m += first_pixel[p] == p ? 1 : 0;
    }

    int index_of_lane[pixels];
    if (m > y) {
        join_to_two(colour, weight, fresh, m - y, out.palette, index_of_lane);
        out.count = 2;
    } else {
        // The colours as they come.
        for (int l = 0; l < pixels; ++l) {
            index_of_lane[l] = colours_before[l];
            if ((fresh >> l & 1) != 0) {
                std::memcpy(&out.palette[static_cast<std::size_t>(index_of_lane[l])], &colour[l], sizeof(rgb_value));
            }
        }
        out.count = m;
    }

    const int bits = std::countr_zero(static_cast<unsigned>(y));  // bits_per_index(y), without the call
    unsigned word = 0;
    for (int p = 0; p < pixels; ++p) word |= static_cast<unsigned>(index_of_lane[first_pixel[p]]) << (bits * p);
    out.pattern.fill(0);
    out.pattern[0] = static_cast<std::uint8_t>(word);
    out.pattern[1] = static_cast<std::uint8_t>(word >> 8);
}

}  // namespace zub
