// Writes the built-in sample picture (tools/sample_picture.h) as an uncompressed 24-bit TGA.
//
//   make_sample [FILE [WIDTH HEIGHT]]     (default SAMPLE.TGA, 640 x 480)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "formats/byte_order.h"
#include "formats/limits.h"
#include "tools/sample_picture.h"

// Takes an optional name and size, then builds the header and pixels in memory before opening the
// file, so a rejected size leaves an existing file untouched. A width given without a height is
// ignored, and both defaults apply.
int main(int argc, char** argv) {
    const char* name = argc > 1 ? argv[1] : "SAMPLE.TGA";
    const int width = argc > 3 ? std::atoi(argv[2]) : 640;
    const int height = argc > 3 ? std::atoi(argv[3]) : 480;
    if (width < 1 || height < 1 || width > zub::image_side_max || height > zub::image_side_max) {
        std::fprintf(stderr, "make_sample: width and height must be 1 to %d\n", zub::image_side_max);
        return 1;
    }

    // Bytes not set below stay zero, which in TGA means no ID field, no colour map and rows stored
    // from the bottom, the order sample_pixels produces.
    std::uint8_t header[zub::tga_header_size] = {};
    header[2] = 2;  // uncompressed true colour
    zub::put_u16le(header + 12, static_cast<std::uint16_t>(width));
    zub::put_u16le(header + 14, static_cast<std::uint16_t>(height));
    header[16] = zub::tga_pixel_depth;

    const std::vector<std::uint8_t> pixels = zub_tools::sample_pixels(width, height);

    std::FILE* file = std::fopen(name, "wb");
    if (file == nullptr) {
        std::perror(name);
        return 1;
    }
    const bool ok = std::fwrite(header, 1, sizeof header, file) == sizeof header &&
                    std::fwrite(pixels.data(), 1, pixels.size(), file) == pixels.size();
    // fclose flushes buffered data, so a full disk may show only here. Testing it first closes the
    // file even after a short write.
    if (std::fclose(file) != 0 || !ok) {
        std::perror(name);
        return 1;
    }
    return 0;
}
