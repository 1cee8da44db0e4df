#pragma once
// find_colors on registers of a chosen width, so that each build of the tree can be checked on a
// processor that runs both. find_colors itself takes the wide one wherever the processor runs it.

#include "compressor/find_colors.h"
#include "compressor/find_colors_few.h"
#include "formats/rgb_value.h"

namespace zub {

// As find_colors; width wide only where wide_lanes_supported().
void find_colors_on(lane_width width, int x, int y, const block_pixels& block, block_palette& palette, index_pattern& pattern,
                    int& count);
void find_colors_two_on(lane_width width, int x, int y, const block_pixels (&blocks)[2], colour_reduction (&reductions)[2]);

}  // namespace zub
