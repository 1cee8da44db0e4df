#pragma once
#include "formats/rgb_value.h"

namespace zub {

// The straightforward colour reduction, kept as the reference that find_colors must match byte for
// byte and as the baseline of its benchmark. Same arguments and results as find_colors.
//
// After the identical colours are joined and the distance table is filled, every merge pass scans all
// pixel pairs for the first closest pair whose clusters differ: up to 62 passes over 2016 pairs.
void find_colors_plain(int x, int y, const block_pixels& block, block_palette& palette,
                       index_pattern& pattern, int& count);

}  // namespace zub
