#pragma once
// The joins of find_colors for blocks of up to nine lanes (3 x 3 pixels), from all their pairs at
// once, on the wide build only.

#include <cstdint>

#include "compressor/find_colors_few.h"

namespace zub {

constexpr int pair_lanes_max = 9;

// One block's colours in lanes 0 .. 8, as for few_lane_tree: a lane is a vertex when its bit is set
// in vertices (lane 0 always is); scaled[k][l] is the weight of lane l's colour times its component
// k, read for lanes 0 .. 15. joins is m - y, at least 1 and below m, the number of vertices.
struct pair_lane_block {
    std::uint32_t vertices;
    int joins;
    const std::int16_t (*scaled)[3][few_lanes_max];
    std::uint8_t (*pairs)[2];  // the result
};

// Writes block.pairs[0 .. joins - 1]: the joins in order, each as its lanes u < v, exactly as
// few_lane_tree gives them. Only where wide_lanes_supported().
void pair_lane_joins(const pair_lane_block& block);

// The same for two blocks at once, in less time than one after the other.
void pair_lane_joins_two(const pair_lane_block& first, const pair_lane_block& second);

}  // namespace zub
