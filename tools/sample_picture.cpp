/*
 * Computes each pixel from its relative position, painting in layers where a later shape replaces
 * an earlier one, then adds grain and clamps. The noise starts from a fixed seed and advances once
 * per pixel, so its pattern depends on the visiting order.
 */
#include "tools/sample_picture.h"

#include <cmath>
#include <cstddef>

namespace zub_tools {

namespace {

// Limits come first because converting an out-of-range double to a byte is undefined. Fractions
// are dropped: 254.7 gives 254.
std::uint8_t clamp_byte(double value) {
    if (value < 0) return 0;
    if (value > 255) return 255;
    return static_cast<std::uint8_t>(value);
}

constexpr std::size_t bytes_per_pixel = 3;

}  // namespace

std::vector<std::uint8_t> sample_pixels(int width, int height) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * bytes_per_pixel);
    std::uint32_t noise = 12345;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            // Both run from 0 to just under 1, with v = 0 at the bottom row, so shapes scale with
            // the picture.
            const double u = static_cast<double>(column) / width;
            const double v = static_cast<double>(row) / height;
            // Sky-like gradient, a sun disc, rolling hills and a striped block.
            double red = 60 + 150 * v, green = 110 + 100 * v, blue = 230 - 40 * v;
            const double sun = std::hypot(u - 0.72, v - 0.7);
            if (sun < 0.09) red = 250, green = 220 - 300 * sun, blue = 90;
            const double hill = 0.35 + 0.08 * std::sin(u * 9.0) + 0.04 * std::sin(u * 23.0 + 1.0);
            if (v < hill) {
                red = 40 + 60 * v;
                green = 120 + 200 * (hill - v) * std::sin(u * 40.0) * std::sin(v * 50.0);
                blue = 30 + 20 * u;
            }
            if (u > 0.08 && u < 0.3 && v > 0.55 && v < 0.85) {
                // Cells are 4 x 4 pixels at any picture size: column 5, row 2 gives 1 + 0, odd,
                // hence blue.
                const bool stripe = (column / 4 + row / 4) % 2 == 0;
                red = stripe ? 200 : 30, green = stripe ? 40 : 30, blue = stripe ? 40 : 160;
            }
            noise = noise * 1103515245u + 12345u;
            // Ranges from -4 to 4, and is shared by all three channels.
            const double grain = static_cast<double>((noise >> 16) % 9) - 4.0;
            std::uint8_t* pixel = &pixels[static_cast<std::size_t>(row * width + column) * bytes_per_pixel];
            pixel[0] = clamp_byte(blue + grain);
            pixel[1] = clamp_byte(green + grain);
            pixel[2] = clamp_byte(red + grain);
        }
    }

    return pixels;
}

}  // namespace zub_tools
