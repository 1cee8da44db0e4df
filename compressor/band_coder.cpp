#include "compressor/band_coder.h"

#include <cstring>

#include "compressor/find_colors.h"
#include "compressor/find_colors_plain.h"
#include "formats/pattern.h"

namespace zub {

namespace {

#ifdef ZUB_PLAIN_COLOURS
// The benchmarks' baseline program, built from this file, codes with the plain colour reduction.
void reduce_one(int x, int y, const block_pixels& block, colour_reduction& out) {
    find_colors_plain(x, y, block, out.palette, out.pattern, out.count);
}
void reduce_two(int x, int y, const block_pixels (&blocks)[2], colour_reduction (&reductions)[2]) {
    for (int b = 0; b < 2; ++b) reduce_one(x, y, blocks[b], reductions[b]);
}
#else
void reduce_one(int x, int y, const block_pixels& block, colour_reduction& out) {
    find_colors(x, y, block, out.palette, out.pattern, out.count);
}
void reduce_two(int x, int y, const block_pixels (&blocks)[2], colour_reduction (&reductions)[2]) {
    find_colors_two(x, y, blocks, reductions);
}
#endif

void take_block(const band_slot& slot, int x, int column, block_pixels& block) {
    for (int i = 0; i < x; ++i) {
        const band_row& row = slot.band[static_cast<std::size_t>(i)];
        for (int k = 0; k < x; ++k) block[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = row[static_cast<std::size_t>(column + k)];
    }
}

// The record as encode_block_record writes it, with copies of fixed size: the records have room for
// the longest record after every record, and the next one overwrites the excess.
std::uint8_t* put_record(const colour_reduction& reduction, int pattern_bytes, std::uint8_t* record) {
    std::memcpy(record, reduction.pattern.data(), pattern_bytes_max);
    std::memcpy(record + pattern_bytes, reduction.palette.data(), colours_max * bytes_per_pixel);
    return record + pattern_bytes + reduction.count * bytes_per_pixel;
}

}  // namespace

void code_band(const band_coding& coding, band_slot& slot) {
    const int x = coding.x;
    const int pattern_bytes = pattern_byte_count(x, bits_per_index(coding.y));
    block_pixels blocks[2] = {};
    colour_reduction reductions[2] = {};
    std::uint8_t* record = slot.records;
    // Two blocks at a time: find_colors_two is faster than two calls.
    int column = 0;
    for (; column + 2 * x <= coding.coded_width; column += 2 * x) {
        take_block(slot, x, column, blocks[0]);
        take_block(slot, x, column + x, blocks[1]);
        reduce_two(x, coding.y, blocks, reductions);
        record = put_record(reductions[0], pattern_bytes, record);
        record = put_record(reductions[1], pattern_bytes, record);
    }
    if (column < coding.coded_width) {
        take_block(slot, x, column, blocks[0]);
        reduce_one(x, coding.y, blocks[0], reductions[0]);
        record = put_record(reductions[0], pattern_bytes, record);
    }
    slot.record_bytes = static_cast<int>(record - slot.records);
}

}  // namespace zub
