#pragma once
// find_colors for blocks of 2 by 2 pixels, without the tree.

#include "compressor/find_colors.h"

namespace zub {

// find_colors(2, y, block, ...): the same results.
void reduce_four_pixels(int y, const block_pixels& block, colour_reduction& out);

}  // namespace zub
