#pragma once
// The constant tables of the painters with byte shuffles (shuffle_painter.cpp, wide_painter.cpp):
// how a block row's indices are unpacked into 16-bit lanes and how the lanes' palette offsets are
// spread over the row's bytes. Plain bytes, no vector types: each painter loads them its own way.
#include <algorithm>
#include <array>
#include <cstdint>

#include "formats/rgb_value.h"

namespace zub {

// A block row's indices start at some bit of a pattern byte (its phase). For pixel j of the row,
// 16-bit lane j gets the two pattern bytes that hold its index, and a factor that moves the
// index's lowest bit to bit 8: multiplying, shifting right by 8 and masking then leaves the index.
struct row_unpacking {
    alignas(16) std::uint8_t gather[16];
    alignas(16) std::uint16_t factor[8];
};

constexpr row_unpacking unpacking_for(int bits, int phase) {
    row_unpacking unpacking{};
    for (int j = 0; j < 8; ++j) {
        const int bit = phase + j * bits;
        unpacking.gather[2 * j] = static_cast<std::uint8_t>(bit >> 3);
        unpacking.gather[2 * j + 1] = static_cast<std::uint8_t>((bit >> 3) + 1);
        unpacking.factor[j] = static_cast<std::uint16_t>(1u << (8 - (bit & 7)));
    }
    return unpacking;
}

template <int bits>
constexpr std::array<row_unpacking, 8> unpackings_for() {
    std::array<row_unpacking, 8> table{};
    for (int phase = 0; phase < 8; ++phase) table[static_cast<std::size_t>(phase)] = unpacking_for(bits, phase);
    return table;
}

template <int bits>
inline constexpr std::array<row_unpacking, 8> unpackings = unpackings_for<bits>();

// Output byte k of a row whose first pixel is in lane first is channel k mod 3 of pixel k / 3: the
// low byte of lane first + k / 3, plus k mod 3.
struct row_spreading {
    alignas(16) std::uint8_t lane[32];
    alignas(16) std::uint8_t channel[32];
};

constexpr std::array<row_spreading, 8> spreadings_for() {
    std::array<row_spreading, 8> table{};
    for (int first = 0; first < 8; ++first) {
        row_spreading& spreading = table[static_cast<std::size_t>(first)];
        for (int k = 0; k < 32; ++k) {
            const int lane = first + k / 3;
            spreading.lane[k] = static_cast<std::uint8_t>(lane < 8 ? 2 * lane : 0x80);
            spreading.channel[k] = static_cast<std::uint8_t>(k % 3);
        }
    }
    return table;
}

inline constexpr std::array<row_spreading, 8> spreadings = spreadings_for();

// A row of 4 pixels of 2-bit indices is one byte of its pattern. Entry b holds the palette offsets
// of that row's 12 bytes when the byte is b (byte k is channel k mod 3 of pixel k / 3), so that a
// painter looks a row's offsets up whole in place of unpacking and spreading its indices. Bytes 12
// to 15, stored past the row by a loose store, repeat bytes 0 to 3.
struct four_pixel_row {
    alignas(16) std::uint8_t offsets[16];
};

constexpr std::array<four_pixel_row, 256> four_pixel_rows_for() {
    std::array<four_pixel_row, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        for (int k = 0; k < 16; ++k) {
            const int pixel = (k / bytes_per_pixel) % 4;
            const int index = (byte >> (2 * pixel)) & 3;
            table[static_cast<std::size_t>(byte)].offsets[k] = static_cast<std::uint8_t>(index * bytes_per_pixel + k % bytes_per_pixel);
        }
    }
    return table;
}

inline constexpr std::array<four_pixel_row, 256> four_pixel_rows = four_pixel_rows_for();

// The 16-byte tables a palette of 2^bits colours takes.
template <int bits>
constexpr int palette_tables() {
    return (bytes_per_pixel << bits) <= 16 ? 1 : (bytes_per_pixel << bits) <= 32 ? 2 : 3;
}

// The bytes a row's stores reach from the row's start: 16 bytes at a time, the last 8 of a row of
// 24 bytes stored as 8.
template <int x>
constexpr int store_span() {
    constexpr int row = x * bytes_per_pixel;
    return row <= 16 ? 16 : row == 24 ? 24 : 32;
}

// The blocks of a band width pixels wide whose stores stay inside their rows; the last few are
// stored exactly.
template <int x>
int loose_blocks(int width) {
    const int reach = width * bytes_per_pixel - store_span<x>();
    return reach < 0 ? 0 : std::min(width / x, reach / (x * bytes_per_pixel) + 1);
}

}  // namespace zub
