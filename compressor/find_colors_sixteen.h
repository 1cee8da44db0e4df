#pragma once
// The trees of find_colors_few for blocks of 9 to 16 lanes whose distances stay below 2^15 (blocks
// of up to 43 pixels), on the wide build only: the same trees in shorter steps.

#include "compressor/find_colors_few.h"

namespace zub {

// Whether block takes sixteen_lane_tree on the wide build.
constexpr bool takes_sixteen_lanes(const few_lane_block& block) {
    // Two colours weigh pixels - 1 together at most, so 3 * 255 * 42 bounds every distance.
    constexpr int pixels_max = 43;
    return block.lanes > 8 && block.lanes <= 16 && block.pixels <= pixels_max;
}

// As few_lane_tree, and block.pairs[m - 1 .. 15] are written too. Only where wide_lanes_supported()
// and takes_sixteen_lanes(block).
void sixteen_lane_tree(const few_lane_block& block);

// The same for two blocks at once, in less time than one after the other.
void sixteen_lane_trees(const few_lane_block& first, const few_lane_block& second);

}  // namespace zub
