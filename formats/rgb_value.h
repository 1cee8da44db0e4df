#pragma once
#include <array>
#include <cstdint>

#include "formats/limits.h"

namespace zub {

// One pixel or palette colour: its three bytes in the order the TGA pixel data stores them
// (blue, green, red). Nothing reorders or converts them on the way through either program.
struct rgb_value {
    std::uint8_t component[3];
    friend bool operator==(const rgb_value&, const rgb_value&) = default;
};

// A block is 8 rows of 8 pixels; only the top-left x by x cells are used.
using block_pixels = std::array<std::array<rgb_value, block_size_max>, block_size_max>;
using block_palette = std::array<rgb_value, colours_max>;
using index_pattern = std::array<std::uint8_t, pattern_bytes_max>;
using index_array = std::array<std::uint8_t, block_pixels_max>;

// The band buffer: x image rows of up to 2048 pixels.
using band_row = std::array<rgb_value, image_side_max>;
using band_buffer = std::array<band_row, block_size_max>;

}  // namespace zub
