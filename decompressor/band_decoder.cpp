#include "decompressor/band_decoder.h"

#include <cstring>

namespace zub {

namespace {

// largest[bits][byte]: the largest of the indices a pattern byte holds, for the index widths that
// divide a byte.
struct largest_tables {
    std::uint8_t entries[5][256] = {};
    constexpr largest_tables() {
        for (int bits = 1; bits <= 4; bits *= 2) {
            for (int byte = 0; byte < 256; ++byte) {
                int largest = 0;
                for (int k = 0; k < 8 / bits; ++k) {
                    const int index = (byte >> (k * bits)) & ((1 << bits) - 1);
                    largest = index > largest ? index : largest;
                }
                entries[bits][byte] = static_cast<std::uint8_t>(largest);
            }
        }
    }
};
constexpr largest_tables largest_of;

template <int x, int bits>
constexpr int pattern_size() {
    return (x * x * bits + 7) / 8;
}

// K of a pattern: the largest index plus one. Bits of the last byte past the block's indices are
// not counted: a damaged stream need not keep them zero.
template <int x, int bits>
int colours_of(const std::uint8_t* pattern) {
    constexpr int n = x * x;
    constexpr int bytes = pattern_size<x, bits>();
    if constexpr (bits == 3) {
        int largest = 0;
        for (int i = 0; i < n; ++i) {
            const int p = i * bits;
            const unsigned window = pattern[p >> 3] | (p + bits > 8 * ((p >> 3) + 1) ? static_cast<unsigned>(pattern[(p >> 3) + 1]) << 8 : 0u);
            const int index = static_cast<int>((window >> (p & 7)) & 7u);
            largest = index > largest ? index : largest;
        }
        return largest + 1;
    } else {
        constexpr int used_in_last = (n * bits) % 8;
        constexpr unsigned last_mask = used_in_last == 0 ? 0xFFu : (1u << used_in_last) - 1;
        std::uint8_t largest = largest_of.entries[bits][pattern[bytes - 1] & last_mask];
        for (int b = 0; b + 1 < bytes; ++b) {
            const std::uint8_t here = largest_of.entries[bits][pattern[b]];
            largest = here > largest ? here : largest;
        }
        return largest + 1;
    }
}

// A band's records are stored at a fixed stride: the pattern, room for 16 colours, and K. Painting
// can then find every record at once, and reading copies a fixed number of bytes.
template <int x, int bits>
constexpr int stride_of() {
    return pattern_size<x, bits>() + colours_max * bytes_per_pixel + 1;
}

// Brings state up to date with the stored records first to last - 1 (given in stream order), as
// if read_block_record had read them: the last pattern, and for every palette entry the colour of
// the latest record that had it. Entries no record had keep what they held.
template <int x, int bits>
void settle_state(const std::uint8_t* records, int first, int last, int largest_colours, block_buffers& state) {
    constexpr int pattern_bytes = pattern_size<x, bits>();
    constexpr int stride = stride_of<x, bits>();
    if (last <= first) return;
    std::memcpy(state.pattern.data(), records + (last - 1) * stride, pattern_bytes);
    state.colours = records[(last - 1) * stride + stride - 1];
    auto* palette = reinterpret_cast<std::uint8_t*>(state.palette.data());
    unsigned found = 0;
    const unsigned wanted = (1u << largest_colours) - 1;
    for (int r = last - 1; r >= first && found != wanted; --r) {
        const std::uint8_t* record = records + r * stride;
        const int colours = record[stride - 1];
        for (int k = 0; k < colours; ++k) {
            if ((found & (1u << k)) == 0) {
                std::memcpy(palette + k * bytes_per_pixel, record + pattern_bytes + k * bytes_per_pixel, bytes_per_pixel);
                found |= 1u << k;
            }
        }
    }
}

template <int x, int bits>
int read_band_of(byte_source& source, int width, block_buffers& state, std::uint8_t* records, int& blocks) {
    constexpr int pattern_bytes = pattern_size<x, bits>();
    constexpr int stride = stride_of<x, bits>();
    constexpr std::size_t longest = pattern_bytes + colours_max * bytes_per_pixel;
    blocks = 0;
    int settled = 0;  // records before this one are already in state
    int largest_colours = 0;
    for (int column = 0; column < width; column += x) {
        std::uint8_t* stored = records + blocks * stride;
        if (source.filled - source.next >= longest && source.error == 0 && !source.ended) {
            // The whole record is in the buffer: copied as it stands.
            const std::uint8_t* record = source.buffer + source.next;
            const int colours = colours_of<x, bits>(record);
            std::memcpy(stored, record, longest);
            stored[stride - 1] = static_cast<std::uint8_t>(colours);
            largest_colours = colours > largest_colours ? colours : largest_colours;
            source.next += pattern_bytes + static_cast<std::size_t>(colours) * bytes_per_pixel;
        } else {
            // Near the end of what is buffered, or of the stream: the bytes read last must be at hand.
            settle_state<x, bits>(records, settled, blocks, largest_colours, state);
            largest_colours = 0;
            read_block_record(source, x, bits, pattern_bytes, state);
            settled = blocks + 1;
            if (source.error != 0) return blocks * stride;
            std::memcpy(stored, state.pattern.data(), pattern_bytes);
            std::memcpy(stored + pattern_bytes, state.palette.data(), colours_max * bytes_per_pixel);
            stored[stride - 1] = static_cast<std::uint8_t>(state.colours);
        }
        ++blocks;
    }
    settle_state<x, bits>(records, settled, blocks, largest_colours, state);
    return blocks * stride;
}

template <int x, int bits>
const std::uint8_t* paint_band_of(const std::uint8_t* records, int width, std::uint8_t* rows) {
    const std::size_t row_bytes = static_cast<std::size_t>(width) * bytes_per_pixel;
    constexpr int n = x * x;
    constexpr int pattern_bytes = pattern_size<x, bits>();
    constexpr int stride = stride_of<x, bits>();
    constexpr unsigned mask = (1u << bits) - 1;
    for (int column = 0; column < width; column += x) {
        // Index i is bits i*bits .. i*bits + bits - 1 of the pattern read as one little-endian number.
        std::uint8_t indices[n];
        for (int i = 0; i < n; ++i) {
            const int p = i * bits;
            const unsigned high = p + bits > 8 * ((p >> 3) + 1) ? static_cast<unsigned>(records[(p >> 3) + 1]) << 8 : 0u;
            indices[i] = static_cast<std::uint8_t>(((records[p >> 3] | high) >> (p & 7)) & mask);
        }
        // Each colour is taken as 4 bytes (the byte after the 16th is K) and stored as 4, left to
        // right, so the next pixel overwrites the extra byte; the row's last pixel of the block
        // gets exactly its 3.
        const std::uint8_t* palette = records + pattern_bytes;
        for (int i = 0; i < x; ++i) {
            std::uint8_t* pixel = rows + static_cast<std::size_t>(i) * row_bytes + static_cast<std::size_t>(column) * bytes_per_pixel;
            const std::uint8_t* index = indices + i * x;
            for (int j = 0; j + 1 < x; ++j) std::memcpy(pixel + j * bytes_per_pixel, palette + index[j] * bytes_per_pixel, 4);
            std::memcpy(pixel + (x - 1) * bytes_per_pixel, palette + index[x - 1] * bytes_per_pixel, bytes_per_pixel);
        }
        records += stride;
    }
    return records;
}

using band_reader = int (*)(byte_source&, int, block_buffers&, std::uint8_t*, int&);
using band_painter = const std::uint8_t* (*)(const std::uint8_t*, int, std::uint8_t*);

template <int x>
constexpr band_reader readers_for[5] = {nullptr, read_band_of<x, 1>, read_band_of<x, 2>, read_band_of<x, 3>, read_band_of<x, 4>};
template <int x>
constexpr band_painter painters_for[5] = {nullptr, paint_band_of<x, 1>, paint_band_of<x, 2>, paint_band_of<x, 3>, paint_band_of<x, 4>};

// One copy per block size and index width, so that every inner loop has a fixed length.
constexpr const band_reader* readers[block_size_max + 1] = {
    nullptr, nullptr, readers_for<2>, readers_for<3>, readers_for<4>, readers_for<5>, readers_for<6>, readers_for<7>, readers_for<8>};
constexpr const band_painter* painters[block_size_max + 1] = {
    nullptr, nullptr, painters_for<2>, painters_for<3>, painters_for<4>, painters_for<5>, painters_for<6>, painters_for<7>, painters_for<8>};

}  // namespace

int read_band_records(byte_source& source, const band_layout& layout, block_buffers& state, std::uint8_t* records,
                      int& blocks) {
    return readers[layout.block_size][layout.bits](source, layout.width, state, records, blocks);
}

const std::uint8_t* paint_band_records(const band_layout& layout, const std::uint8_t* records, std::uint8_t* rows) {
    return painters[layout.block_size][layout.bits](records, layout.width, rows);
}

}  // namespace zub
