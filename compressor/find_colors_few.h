#pragma once
// The joins of find_colors for blocks whose colours fit in 32 lanes.

#include <cstdint>

namespace zub {

constexpr int few_lanes_max = 32;

// The registers the tree is built on: 16 bytes on every target, or 32 on x86 processors with AVX2
// (and BMI2, for the rest of the wide reduction). Both give the same tree.
enum class lane_width { narrow, wide };

// Whether this processor runs the wide build; decided at the first call, safe from any thread.
bool wide_lanes_supported();

// One block's colours: they sit in lanes 0 .. lanes - 1 (lanes <= few_lanes_max); a lane is a
// vertex when its bit is set in vertices (lane 0 always is, and m vertices in all, m >= 2);
// scaled[k][l] is the weight of lane l's colour times its component k (at most 64 * 255). Entries
// of other lanes, up to the next multiple of 8, are read but do not matter. Vertices are numbered so
// that the lower lane is the lower colour number. The wide build (width wide, only where
// wide_lanes_supported) reads them up to the next multiple of 16 for more than 8 lanes. The colours
// weigh pixels together (at most 64).
struct few_lane_block {
    int lanes;
    std::uint32_t vertices;
    int m;
    const std::int16_t (*scaled)[3][few_lanes_max];
    std::uint8_t (*pairs)[2];  // the result
    int pixels;
};

// Writes block.pairs[0 .. m - 2] (and may write block.pairs[m - 1]): the edges of the minimum spanning tree under the keys
// (distance, u, v) in ascending order, each as its lanes u < v. The first m - y of them are the joins.
void few_lane_tree(lane_width width, const few_lane_block& block);

// The same for two blocks at once, in less time than one after the other.
void few_lane_trees(lane_width width, const few_lane_block& first, const few_lane_block& second);

}  // namespace zub
