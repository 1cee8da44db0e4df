#pragma once
#include "formats/rgb_value.h"

namespace zub {

// Reduces the top-left x by x pixels of block to at most y colours (y = 2, 4, 8 or 16, 2 <= x <= 8).
// Afterwards palette[0 .. count-1] is the block palette, pattern holds the packed palette index of
// every pixel (its remaining bytes zero), and count = K, the largest index plus one.
//
// Agglomerative: identical colours are joined first; then, while more than y clusters remain, the
// two clusters holding the closest pair of pixels join and take the rounded-down weighted mean of
// their colours. The distances are those of the input colours scaled by how many pixels share each
// colour, computed once per block.
//
// Gives exactly the results of find_colors_plain, its reference, at a fraction of the cost. Keeps no
// state and allocates nothing, so any number of threads may call it at once.
void find_colors(int x, int y, const block_pixels& block, block_palette& palette, index_pattern& pattern,
                 int& count);

// What find_colors gives for one block.
struct colour_reduction {
    block_palette palette;
    index_pattern pattern;
    int count;
};

// find_colors for two blocks at once, with exactly the results of two calls: the part of the work
// where each step waits on the one before is done for both side by side, which takes less time.
void find_colors_two(int x, int y, const block_pixels (&blocks)[2], colour_reduction (&reductions)[2]);

}  // namespace zub
