#pragma once
// The ZUB stream: a 6-byte header, then one record per block.
//
//   header   offset  size  field
//            0       2     coded width W, signed 16 bits (a multiple of x, 0 to 2048)
//            2       2     coded height H, signed 16 bits (a multiple of x, 0 to 2048)
//            4       1     block size x (2 to 8)
//            5       1     colour count y (2, 4, 8 or 16)
//
//   record   P pattern bytes (see pattern.h), then K colours of 3 bytes each, K being the largest
//            index of the pattern plus one. P + 3K bytes: 4 to 80.
//
// Records come band after band (x rows each, from the picture's bottom row up), and left to right within a band.
// There is no padding, marker, length or checksum anywhere.

#include <cstdint>
#include <cstring>

#include "formats/limits.h"
#include "formats/rgb_value.h"

namespace zub {

inline constexpr int block_record_bytes_max = pattern_bytes_max + colours_max * bytes_per_pixel;

// Room for the records of one band whatever its layout: a band of 2-pixel blocks has the most blocks.
inline constexpr int band_record_bytes_max = image_side_max / block_size_min * block_record_bytes_max;

struct stream_header {
    std::int16_t width;
    std::int16_t height;
    std::uint8_t block_size;
    std::uint8_t colours;
};

void encode_stream_header(const stream_header& header, std::uint8_t (&bytes)[stream_header_size]);
stream_header decode_stream_header(const std::uint8_t (&bytes)[stream_header_size]);

// True when a reader's fixed buffers can hold what the header describes: x 2 to 8, y 2, 4, 8 or 16,
// W and H 0 to 2048 and multiples of x. Every stream zub writes passes.
bool stream_header_fits(const stream_header& header);

// Lays out one block record in out and returns its length. The copies are of fixed size (the whole
// pattern and palette arrays, a copy the compiler does in a few moves), so out needs room for
// block_record_bytes_max bytes: a record written after this one overwrites the excess.
inline int encode_block_record(const index_pattern& pattern, int pattern_bytes, const block_palette& palette,
                               int colours, std::uint8_t* out) {
    std::memcpy(out, pattern.data(), pattern_bytes_max);
    std::memcpy(out + pattern_bytes, palette.data(), colours_max * bytes_per_pixel);
    return pattern_bytes + colours * bytes_per_pixel;
}

}  // namespace zub
