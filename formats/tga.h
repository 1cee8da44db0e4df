#pragma once
// The TGA files of both programs.
//
// Header, 18 bytes, integers little-endian:
//
//   offset  size  field                      zub reads          unzub writes
//   0       1     ID length                  -                  0
//   1       1     colour map type            -                  0
//   2       1     image type                 -                  2 (uncompressed true colour)
//   3       2     colour map first entry     -                  0
//   5       2     colour map length          -                  0
//   7       1     colour map entry size      -                  0
//   8       2     X origin                   -                  0
//   10      2     Y origin                   -                  0
//   12      2     width                      signed 16 bits     coded width
//   14      2     height                     signed 16 bits     coded height
//   16      1     pixel depth                must be 24         24
//   17      1     image descriptor           -                  0
//
// Pixel data follows the header: rows of width pixels, 3 bytes each (blue, green, red), no padding.
// unzub's descriptor 0 declares rows stored from the bottom up, no attribute bits and pixels left to
// right, so common readers show the picture the way zub read it.

#include <cstdint>
#include <cstdio>

#include "formats/limits.h"
#include "formats/rgb_value.h"

namespace zub {

enum class read_status { ok, short_input, read_error };

struct tga_header {
    std::int16_t width;
    std::int16_t height;
    std::uint8_t depth;
    std::uint8_t descriptor;
};

tga_header parse_tga_header(const std::uint8_t (&bytes)[tga_header_size]);

// The header unzub writes for a picture of width by height pixels.
void encode_tga_header(int width, int height, std::uint8_t (&bytes)[tga_header_size]);

// Reads the 18 header bytes from the start of file.
read_status read_tga_header(std::FILE* file, tga_header& header);

// Hands the caller the picture's rows in coding order.
struct tga_source {
    std::FILE* file;
    int width;  // pixels in a stored row
};

// Reads the next stored row into row; the caller uses its first coded-width pixels and drops the rest.
read_status read_tga_row(tga_source& source, band_row& row);

}  // namespace zub
