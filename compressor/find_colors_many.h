#pragma once
// The joins of find_colors for blocks of more colours than fit in the lanes of find_colors_few.h.

#include <cstdint>

#include "compressor/find_colors_few.h"
#include "formats/limits.h"
#include "formats/rgb_value.h"  // block_pixels

namespace zub {

// A block's distinct colours in order of their first pixel, with the number of pixels of each.
struct block_colours {
    int count;
    std::uint32_t value[block_pixels_max];  // components 0, 1 and 2 at bits 0, 8 and 16
    int weight[block_pixels_max];
    std::uint8_t of_pixel[block_pixels_max];  // colour number of every pixel
};

// The colours of the top-left x by x pixels of block, for x > 5 (blocks of more than 32 pixels); the
// entries past the last colour are 0. Width wide only where wide_lanes_supported(); both widths
// give the same colours.
void gather_block_colours(lane_width width, int x, const block_pixels& block, block_colours& colours);

// One block's colours, numbered in order of their first pixel (few_lanes_max < m <= block_pixels_max),
// as block_colours keeps them: value[u] and weight[u] for colour u. Entries past m, up to the next
// multiple of 16, are read but do not matter.
struct many_colour_block {
    int m;
    const std::uint32_t* value;
    const int* weight;
    std::uint8_t (*pairs)[2];  // the result: block_pixels_max entries, of which m - 1 are written as below
};

// Sets block.pairs[0 .. m - 2] (others may change too): the edges of the minimum spanning tree under the keys
// (distance, u, v) in ascending order, each as its colours u < v. The first m - y of them are the joins.
// Width wide only where wide_lanes_supported(); both widths give the same edges.
void many_colour_tree(lane_width width, const many_colour_block& block);

}  // namespace zub
