#include "decompressor/block_decoder.h"

#include <cstring>

#include "formats/limits.h"
#include "formats/pattern.h"

namespace zub {

namespace {

template <int x>
void paint(const block_buffers& block, std::size_t column, band_buffer& band) {
    const std::uint8_t* index = block.indices.data();
    for (std::size_t i = 0; i < x; ++i) {
        rgb_value* pixel = band[i].data() + column;
        for (std::size_t j = 0; j < x; ++j) pixel[j] = block.palette[index[j]];
        index += x;
    }
}

// The same as read_block_record for one size and index width, for a record wholly in the source's
// buffer: the sizes known at compile time let the compiler unroll the unpacking.
template <int x, int bits>
void read_buffered_record(byte_source& source, block_buffers& block) {
    constexpr int n = x * x;
    constexpr std::size_t pattern_bytes = (n * bits + 7) / 8;
    constexpr unsigned mask = (1u << bits) - 1;
    const std::uint8_t* record = source.buffer + source.next;
    std::memcpy(block.pattern.data(), record, pattern_bytes);
    // Index i is bits i*bits .. i*bits + bits - 1 of the pattern read as one little-endian number;
    // the byte after the pattern is in the buffer too, and its bits are masked off.
    std::uint8_t largest = 0;
    for (int i = 0; i < n; ++i) {
        const int p = i * bits;
        const unsigned window = record[p >> 3] | (static_cast<unsigned>(record[(p >> 3) + 1]) << 8);
        const auto index = static_cast<std::uint8_t>((window >> (p & 7)) & mask);
        block.indices[static_cast<std::size_t>(i)] = index;
        largest = index > largest ? index : largest;
    }
    block.colours = largest + 1;
    const std::size_t palette_bytes = static_cast<std::size_t>(block.colours) * bytes_per_pixel;
    std::memcpy(block.palette.data(), record + pattern_bytes, palette_bytes);
    source.next += pattern_bytes + palette_bytes;
}

template <int x, int bits>
int decode_band_of(byte_source& source, int width, block_buffers& block, band_buffer& band) {
    constexpr int pattern_bytes = (x * x * bits + 7) / 8;
    // Enough for the longest record and the byte read past its pattern.
    constexpr std::size_t longest = pattern_bytes + colours_max * bytes_per_pixel;
    int blocks = 0;
    for (int column = 0; column < width; column += x) {
        if (source.filled - source.next >= longest && source.error == 0 && !source.ended) {
            read_buffered_record<x, bits>(source, block);
        } else {
            read_block_record(source, x, bits, pattern_bytes, block);
            if (source.error != 0) return blocks;
        }
        paint<x>(block, static_cast<std::size_t>(column), band);
        ++blocks;
    }
    return blocks;
}

template <int x>
int decode_band_sized(byte_source& source, int bits, int width, block_buffers& block, band_buffer& band) {
    switch (bits) {
        case 1: return decode_band_of<x, 1>(source, width, block, band);
        case 2: return decode_band_of<x, 2>(source, width, block, band);
        case 3: return decode_band_of<x, 3>(source, width, block, band);
        default: return decode_band_of<x, 4>(source, width, block, band);
    }
}

}  // namespace

void read_block_record(byte_source& source, int block_size, int bits, int pattern_bytes, block_buffers& block) {
    read_buffered(source, block.pattern.data(), static_cast<std::size_t>(pattern_bytes));
    unpack_pattern(block_size, bits, block.pattern.data(), block.indices.data(), block.colours);
    // The palette's colours are packed triples (see tga.cpp), so they are read as one run of bytes.
    read_buffered(source, reinterpret_cast<std::uint8_t*>(block.palette.data()),
                  static_cast<std::size_t>(block.colours) * bytes_per_pixel);
}

void paint_block(const block_buffers& block, int block_size, int column, band_buffer& band) {
    // One copy per size, so that each inner loop has a fixed length.
    const auto at = static_cast<std::size_t>(column);
    switch (block_size) {
        case 2: paint<2>(block, at, band); break;
        case 3: paint<3>(block, at, band); break;
        case 4: paint<4>(block, at, band); break;
        case 5: paint<5>(block, at, band); break;
        case 6: paint<6>(block, at, band); break;
        case 7: paint<7>(block, at, band); break;
        case 8: paint<8>(block, at, band); break;
        default: break;
    }
}

int decode_band(byte_source& source, int block_size, int bits, int pattern_bytes, int width, block_buffers& block,
                band_buffer& band) {
    switch (block_size) {
        case 2: return decode_band_sized<2>(source, bits, width, block, band);
        case 3: return decode_band_sized<3>(source, bits, width, block, band);
        case 4: return decode_band_sized<4>(source, bits, width, block, band);
        case 5: return decode_band_sized<5>(source, bits, width, block, band);
        case 6: return decode_band_sized<6>(source, bits, width, block, band);
        case 7: return decode_band_sized<7>(source, bits, width, block, band);
        case 8: return decode_band_sized<8>(source, bits, width, block, band);
        default: break;
    }
    // Not a size a stream can have; decoded the general way all the same.
    int blocks = 0;
    for (int column = 0; column < width; column += block_size) {
        read_block_record(source, block_size, bits, pattern_bytes, block);
        if (source.error != 0) return blocks;
        paint_block(block, block_size, column, band);
        ++blocks;
    }
    return blocks;
}

}  // namespace zub
