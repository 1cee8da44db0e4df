#pragma once
// A caller's picture in memory, as the public interface describes it: rows at a stride, from the
// bottom or the top, pixels as B, G, R or R, G, B.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/rgb_value.h"
#include "zub.h"

namespace zub {

// Where row number row of coding order (0 is the picture's bottom row) starts.
inline std::size_t picture_row_offset(const zub_picture& picture, int row) {
    const int stored = (picture.flags & ZUB_TOP_DOWN) != 0 ? picture.height - 1 - row : row;
    return static_cast<std::size_t>(stored) * picture.stride;
}

// Copies count pixels from caller memory into the stream's B, G, R order, or back.
inline void copy_pixels(const std::uint8_t* from, std::uint8_t* to, int count, bool swap_red_blue) {
    const auto bytes = static_cast<std::size_t>(count) * bytes_per_pixel;
    if (!swap_red_blue) {
        std::memcpy(to, from, bytes);
        return;
    }
    for (std::size_t i = 0; i < bytes; i += bytes_per_pixel) {
        to[i] = from[i + 2];
        to[i + 1] = from[i + 1];
        to[i + 2] = from[i];
    }
}

}  // namespace zub
