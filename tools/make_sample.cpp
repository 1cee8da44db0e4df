// Writes the built-in sample picture: a 640x480 uncompressed 24-bit TGA with smooth gradients, hard
// edges, fine detail and a little noise, so that a run shows what the codec does to each of them.
//
//   make_sample [FILE [WIDTH HEIGHT]]     (default SAMPLE.TGA, 640 x 480)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "formats/byte_order.h"
#include "formats/limits.h"

namespace {

std::uint8_t clamp_byte(double value) {
    if (value < 0) return 0;
    if (value > 255) return 255;
    return static_cast<std::uint8_t>(value);
}

}  // namespace

int main(int argc, char** argv) {
    const char* name = argc > 1 ? argv[1] : "SAMPLE.TGA";
    const int width = argc > 3 ? std::atoi(argv[2]) : 640;
    const int height = argc > 3 ? std::atoi(argv[3]) : 480;
    if (width < 1 || height < 1 || width > zub::image_side_max || height > zub::image_side_max) {
        std::fprintf(stderr, "make_sample: width and height must be 1 to %d\n", zub::image_side_max);
        return 1;
    }

    std::uint8_t header[zub::tga_header_size] = {};
    header[2] = 2;  // uncompressed true colour
    zub::put_u16le(header + 12, static_cast<std::uint16_t>(width));
    zub::put_u16le(header + 14, static_cast<std::uint16_t>(height));
    header[16] = zub::tga_pixel_depth;

    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * zub::bytes_per_pixel);
    std::uint32_t noise = 12345;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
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
                const bool stripe = (column / 4 + row / 4) % 2 == 0;
                red = stripe ? 200 : 30, green = stripe ? 40 : 30, blue = stripe ? 40 : 160;
            }
            noise = noise * 1103515245u + 12345u;
            const double grain = static_cast<double>((noise >> 16) % 9) - 4.0;
            std::uint8_t* pixel = &pixels[static_cast<std::size_t>(row * width + column) * zub::bytes_per_pixel];
            pixel[0] = clamp_byte(blue + grain);
            pixel[1] = clamp_byte(green + grain);
            pixel[2] = clamp_byte(red + grain);
        }
    }

    std::FILE* file = std::fopen(name, "wb");
    if (file == nullptr) {
        std::perror(name);
        return 1;
    }
    const bool ok = std::fwrite(header, 1, sizeof header, file) == sizeof header &&
                    std::fwrite(pixels.data(), 1, pixels.size(), file) == pixels.size();
    if (std::fclose(file) != 0 || !ok) {
        std::perror(name);
        return 1;
    }
    return 0;
}
