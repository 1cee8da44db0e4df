#pragma once
// The joins of find_colors for blocks whose colours fit in 32 lanes.

#include <cstdint>

namespace zub {

constexpr int few_lanes_max = 32;

// The colours sit in lanes 0 .. lanes - 1 (lanes <= few_lanes_max); a lane is a vertex when its bit
// is set in vertices (lane 0 always is, and m vertices in all, m >= 2); scaled[k][l] is the weight
// of lane l's colour times its component k (at most 64 * 255). Entries of other lanes, up to the
// next multiple of 8, are read but do not matter. Vertices are numbered so that the lower lane is the
// lower colour number.
//
// Writes pairs[0 .. m - 2]: the edges of the minimum spanning tree under the keys (distance, u, v)
// in ascending order, each as its lanes u < v. The first m - y of them are the joins.
void few_lane_tree(int lanes, std::uint32_t vertices, int m, const std::int16_t (&scaled)[3][few_lanes_max],
                   std::uint8_t (*pairs)[2]);

}  // namespace zub
