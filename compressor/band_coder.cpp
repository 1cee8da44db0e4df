/*
 * Turns one band of x pixel rows into block records lying end to end. code_band settles the
 * register width and the block side once, then code_blocks cuts the band into x by x blocks,
 * reduces their colours in pairs and writes each record where the last one ended. The slot carries
 * both the input rows and the output, and these functions keep no state of their own between
 * calls.
 */
#include "compressor/band_coder.h"

#include <cstring>

#include "compressor/find_colors.h"
#include "compressor/find_colors_width.h"
#include "compressor/find_colors_plain.h"
#include "formats/pattern.h"

namespace zub {

namespace {

// The register width is the one find_colors would take, asked once a band rather than once a block.
void reduce_one(const band_coding& coding, lane_width width, const block_pixels& block, colour_reduction& out) {
    if (coding.colours == reduction::plain) {
        find_colors_plain(coding.x, coding.y, block, out.palette, out.pattern, out.count);
    } else {
        find_colors_on(width, coding.x, coding.y, block, out.palette, out.pattern, out.count);
    }
}

// reductions[b] belongs to blocks[b] on both paths; code_blocks relies on that to write the
// records in picture order.
void reduce_two(const band_coding& coding, lane_width width, const block_pixels (&blocks)[2],
                colour_reduction (&reductions)[2]) {
    if (coding.colours == reduction::plain) {
        for (int b = 0; b < 2; ++b) reduce_one(coding, width, blocks[b], reductions[b]);
    } else {
        find_colors_two_on(width, coding.x, coding.y, blocks, reductions);
    }
}

// A block's rows copied at a size the compiler knows, in a few moves each rather than a call.
template <int x>
void take_block(const coding_slot& slot, int column, block_pixels& block) {
    // Only the first x rows and x columns of block are written; the rest keeps what it held.
    for (int i = 0; i < x; ++i) {
        std::memcpy(block[static_cast<std::size_t>(i)].data(), &slot.band[static_cast<std::size_t>(i)][static_cast<std::size_t>(column)],
                    x * sizeof(rgb_value));
    }
}

// Returns the position just past the record, which is where the next one starts.
std::uint8_t* put_record(const colour_reduction& reduction, int pattern_bytes, std::uint8_t* record) {
    return record + encode_block_record(reduction.pattern, pattern_bytes, reduction.palette, reduction.count, record);
}

// The blocks of a band, two at a time: find_colors_two is faster than two calls.
template <int x>
void code_blocks(const band_coding& coding, lane_width width, coding_slot& slot) {
    const int pattern_bytes = pattern_byte_count(x, bits_per_index(coding.y));
    block_pixels blocks[2] = {};
    colour_reduction reductions[2] = {};
    std::uint8_t* record = slot.records;
    int column = 0;
    // With x = 4 and coded_width = 20, pairs are taken at columns 0 and 8, and the block at 16 is
    // left for the single step below. That step copies x columns whatever remains, so coded_width
    // has to be a multiple of x.
    for (; column + 2 * x <= coding.coded_width; column += 2 * x) {
        take_block<x>(slot, column, blocks[0]);
        take_block<x>(slot, column + x, blocks[1]);
        reduce_two(coding, width, blocks, reductions);
        record = put_record(reductions[0], pattern_bytes, record);
        record = put_record(reductions[1], pattern_bytes, record);
    }
    if (column < coding.coded_width) {
        take_block<x>(slot, column, blocks[0]);
        reduce_one(coding, width, blocks[0], reductions[0]);
        record = put_record(reductions[0], pattern_bytes, record);
    }
    slot.record_bytes = static_cast<int>(record - slot.records);
}

}  // namespace

void code_band(const band_coding& coding, coding_slot& slot) {
    const lane_width width = wide_lanes_supported() ? lane_width::wide : lane_width::narrow;
    // Turns the run-time x into a template argument; anything outside 2 to 7 is coded as 8.
    switch (coding.x) {
        case 2: code_blocks<2>(coding, width, slot); break;
        case 3: code_blocks<3>(coding, width, slot); break;
        case 4: code_blocks<4>(coding, width, slot); break;
        case 5: code_blocks<5>(coding, width, slot); break;
        case 6: code_blocks<6>(coding, width, slot); break;
        case 7: code_blocks<7>(coding, width, slot); break;
        default: code_blocks<8>(coding, width, slot); break;
    }
}

}  // namespace zub
