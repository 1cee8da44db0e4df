#include "compressor/band_coder.h"

#include <cstring>

#include "compressor/find_colors.h"
#include "compressor/find_colors_plain.h"
#include "formats/pattern.h"

namespace zub {

namespace {
#ifdef ZUB_PLAIN_COLOURS
// The benchmarks' baseline program, built from this file, codes with the plain colour reduction.
constexpr auto reduce_colours = find_colors_plain;
#else
constexpr auto reduce_colours = find_colors;
#endif
}  // namespace

void code_band(const band_coding& coding, band_slot& slot) {
    const int x = coding.x;
    const int pattern_bytes = pattern_byte_count(x, bits_per_index(coding.y));
    block_pixels block{};
    block_palette palette{};
    index_pattern pattern{};
    int length = 0;
    for (int j = 0; j < coding.coded_width; j += x) {
        for (int i = 0; i < x; ++i) {
            const band_row& row = slot.band[static_cast<std::size_t>(i)];
            for (int k = 0; k < x; ++k) block[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = row[static_cast<std::size_t>(j + k)];
        }
        int colours = 0;
        reduce_colours(x, coding.y, block, palette, pattern, colours);
        // The record as encode_block_record writes it, with copies of fixed size: the records have
        // room for the longest record after every record, and the next one overwrites the excess.
        std::uint8_t* record = slot.records + length;
        std::memcpy(record, pattern.data(), pattern_bytes_max);
        std::memcpy(record + pattern_bytes, palette.data(), colours_max * bytes_per_pixel);
        length += pattern_bytes + colours * bytes_per_pixel;
    }
    slot.record_bytes = length;
}

}  // namespace zub
