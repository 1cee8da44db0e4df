#pragma once
// The loops of a painter with byte shuffles around its painting of one block, and the tables that
// pick them by block size and index width. Included by each painter (shuffle_painter.cpp,
// wide_painter.cpp) inside its build for its instruction set, so that the loops are built for it
// too and the block painter is inlined into them, its constants kept in registers from block to
// block. blocks::paint<x, bits, exact>(record, out, row_bytes) paints one block by unpacking its
// indices (4 x 4 blocks of 2-bit indices are painted from the table of four_pixel_rows.h instead);
// stores of a loose one (exact false) may reach as far as store_span<x>() bytes from each row's
// start.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decompressor/four_pixel_rows.h"
#include "decompressor/record_bytes.h"
#include "decompressor/shuffle_painter.h"
#include "decompressor/shuffle_tables.h"

namespace zub {
namespace painter_loops {

// One block the painter's way for its layout: a 4 x 4 block of 2-bit indices row by row from the
// table of four_pixel_rows.h, any other by unpacking its indices.
template <typename blocks, int x, int bits, bool exact>
inline __attribute__((always_inline)) void paint_block(const std::uint8_t* record, std::uint8_t* out, std::size_t row_bytes) {
    if constexpr (x == 4 && bits == 2) {
        paint_four_rows_of_bytes<exact>(record, out, row_bytes);
    } else {
        blocks::template paint<x, bits, exact>(record, out, row_bytes);
    }
}

template <typename blocks, int x, int bits, bool fixed_stride>
const std::uint8_t* paint_band_of(const std::uint8_t* counts, const std::uint8_t* records, int width, std::uint8_t* rows) {
    const auto row_bytes = static_cast<std::size_t>(width) * bytes_per_pixel;
    const int count = width / x;
    const int loose = loose_blocks<x>(width);
    for (int b = 0; b < count; ++b) {
        std::uint8_t* out = rows + static_cast<std::size_t>(b) * x * bytes_per_pixel;
        if (b < loose) {
            paint_block<blocks, x, bits, false>(records, out, row_bytes);
        } else {
            paint_block<blocks, x, bits, true>(records, out, row_bytes);
        }
        if constexpr (fixed_stride) {
            records += stride_of<x, bits>();
        } else {
            records += bytes_of<x, bits>(counts[b]);
        }
    }
    return records;
}

// 4 x 4 blocks of 2-bit indices mostly come in long runs of records of 4 colours, and of 1 in flat
// stretches (on a photograph 88% and 11% of the blocks, K changing at 2% of them). After block b,
// of K colours, the blocks that follow with the same K are painted by a loop of their own, which
// only tests each record for K and knows where the next one starts (a block of one colour is one
// shuffle); their counts are filled once at the end. The run stops at the band's last loose block
// and at the last whole record; b is left at the run's last block.
template <int colours>
inline __attribute__((always_inline)) const std::uint8_t* paint_run_after(const std::uint8_t* in, const std::uint8_t* last_whole, int& b,
                                                                          int loose, std::uint8_t* counts, std::uint8_t* rows,
                                                                          std::size_t row_bytes) {
    constexpr int step = bytes_of<4, 2>(colours);
    if (in > last_whole) return in;
    const long long whole = (last_whole - in) / step + 1;
    const int end = static_cast<int>(std::min<long long>(loose, b + 1 + whole));
    int next = b + 1;
    std::uint8_t* out = rows + static_cast<std::size_t>(next) * 4 * bytes_per_pixel;
    while (next < end && has_colours_four_two<colours>(in)) {
        if constexpr (colours == 1) {
            paint_four_of_one_colour(in, out, row_bytes);
        } else {
            paint_four_rows_of_bytes<false>(in, out, row_bytes);
        }
        in += step;
        out += 4 * bytes_per_pixel;
        ++next;
    }
    if (next > b + 1) std::memset(counts + b + 1, colours, static_cast<std::size_t>(next - b - 1));
    b = next - 1;
    return in;
}

// The reader's search for records and the painting in one loop: the search waits on every K in
// turn, and the painting of the record found fills the processor meanwhile.
template <typename blocks, int x, int bits>
const std::uint8_t* paint_run_of(const std::uint8_t* in, const std::uint8_t* last_whole, int& block, std::uint8_t* counts,
                                 std::uint8_t* rows, int width) {
    const auto row_bytes = static_cast<std::size_t>(width) * bytes_per_pixel;
    const int count = width / x;
    const int loose = loose_blocks<x>(width);
    const auto paint = [&](int b, const std::uint8_t* record) {
        std::uint8_t* out = rows + static_cast<std::size_t>(b) * x * bytes_per_pixel;
        if (b < loose) {
            paint_block<blocks, x, bits, false>(record, out, row_bytes);
        } else {
            paint_block<blocks, x, bits, true>(record, out, row_bytes);
        }
    };
    int b = block;  // in a local: the stores of K may alias the caller's counter
    if constexpr (bits == 1) {
        // Two records a step: K of the second is taken at both places it may start (after one
        // colour or after two) while K of the first is found, and chosen without a branch, so
        // the search waits on one K in two.
        for (; b + 1 < count && in + bytes_of<x, bits>(2) <= last_whole; b += 2) {
            const int first = colours_of_one_bit<x>(in);
            const int after_one = colours_of_one_bit<x>(in + bytes_of<x, bits>(1));
            const int after_two = colours_of_one_bit<x>(in + bytes_of<x, bits>(2));
            const int second = after_one ^ ((after_one ^ after_two) & -(first - 1));
            const std::uint8_t* next = in + bytes_of<x, bits>(first);
            counts[b] = static_cast<std::uint8_t>(first);
            counts[b + 1] = static_cast<std::uint8_t>(second);
            paint(b, in);
            paint(b + 1, next);
            in = next + bytes_of<x, bits>(second);
        }
    }
    int guess = colours_max;
    for (; b < count && in <= last_whole; ++b) {
        const int colours = colours_of<x, bits>(in);
        counts[b] = static_cast<std::uint8_t>(colours);
        paint(b, in);
        in = next_record<x, bits>(in, colours, guess);
        if constexpr (x == 4 && bits == 2) {
            if (colours == 4) {
                in = paint_run_after<4>(in, last_whole, b, loose, counts, rows, row_bytes);
            } else if (colours == 1) {
                in = paint_run_after<1>(in, last_whole, b, loose, counts, rows, row_bytes);
            }
        }
    }
    block = b;
    return in;
}

template <typename blocks, int x, int bits, bool exact>
void paint_one_block(const std::uint8_t* record, std::uint8_t* out, std::size_t row_bytes) {
    paint_block<blocks, x, bits, exact>(record, out, row_bytes);
}

// Every loop of one painter, by block size and index width.
template <typename blocks>
struct loops {
    template <int x>
    static painters_of_layout of(int bits, int width) {
        constexpr block_painter loose[5] = {nullptr, paint_one_block<blocks, x, 1, false>, paint_one_block<blocks, x, 2, false>,
                                            paint_one_block<blocks, x, 3, false>, paint_one_block<blocks, x, 4, false>};
        constexpr block_painter exact[5] = {nullptr, paint_one_block<blocks, x, 1, true>, paint_one_block<blocks, x, 2, true>,
                                            paint_one_block<blocks, x, 3, true>, paint_one_block<blocks, x, 4, true>};
        constexpr band_painter in_order[5] = {nullptr, paint_band_of<blocks, x, 1, false>, paint_band_of<blocks, x, 2, false>,
                                              paint_band_of<blocks, x, 3, false>, paint_band_of<blocks, x, 4, false>};
        constexpr band_painter at_stride[5] = {nullptr, paint_band_of<blocks, x, 1, true>, paint_band_of<blocks, x, 2, true>,
                                               paint_band_of<blocks, x, 3, true>, paint_band_of<blocks, x, 4, true>};
        constexpr record_run_painter runs[5] = {nullptr, paint_run_of<blocks, x, 1>, paint_run_of<blocks, x, 2>,
                                                paint_run_of<blocks, x, 3>, paint_run_of<blocks, x, 4>};
        return {in_order[bits], at_stride[bits], {loose[bits], exact[bits], loose_blocks<x>(width)}, runs[bits]};
    }

    static painters_of_layout choose(int x, int bits, int width) {
        switch (x) {
            case 2: return of<2>(bits, width);
            case 3: return of<3>(bits, width);
            case 4: return of<4>(bits, width);
            case 5: return of<5>(bits, width);
            case 6: return of<6>(bits, width);
            case 7: return of<7>(bits, width);
            default: return of<8>(bits, width);
        }
    }
};

}  // namespace painter_loops
}  // namespace zub
