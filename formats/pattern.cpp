#include "formats/pattern.h"

#include <cstring>

#include "formats/limits.h"

namespace zub {

namespace {
// mask[k] keeps the k low bits: 1, 3, 7, 15 for 1 to 4 bits (entry 0 unused).
constexpr std::uint8_t index_mask[5] = {0x0, 0x1, 0x3, 0x7, 0xF};
}  // namespace

int bits_per_index(int colours) {
    switch (colours) {
        case 2: return 1;
        case 4: return 2;
        case 8: return 3;
        case 16: return 4;
        default: return 0;
    }
}

int pattern_byte_count(int block_size, int bits) {
    return (block_size * block_size * bits + 7) / 8;
}

namespace {

template <int bits>
void pack(int n, std::uint8_t* indices, std::uint8_t* pattern) {
    for (int i = 0; i < n; ++i) {
        const int p = i * bits;
        const int shift = p & 7;
        // At most 4 bits shifted by at most 7: the low byte goes into this byte, and the high bits
        // of an index that does not fit into the next (only 3-bit indices can straddle).
        const unsigned value = static_cast<unsigned>(indices[i]) << shift;
        pattern[p >> 3] |= static_cast<std::uint8_t>(value);
        if (bits == 3 && shift + bits > 8) pattern[(p >> 3) + 1] |= static_cast<std::uint8_t>(value >> 8);
        indices[i] = static_cast<std::uint8_t>(value);
    }
}

}  // namespace

void calc_pattern(int n, int bits, std::uint8_t* indices, std::uint8_t* pattern) {
    // One copy per width, so that the shifts are known at compile time.
    switch (bits) {
        case 1: pack<1>(n, indices, pattern); break;
        case 2: pack<2>(n, indices, pattern); break;
        case 3: pack<3>(n, indices, pattern); break;
        case 4: pack<4>(n, indices, pattern); break;
        default: break;
    }
}

namespace {

// spread[bits][byte] holds the 8 / bits indices of one pattern byte, lowest bits first, for the
// index widths that divide a byte; entries past them are zero.
struct spread_tables {
    std::uint8_t entries[5][256][8] = {};
    constexpr spread_tables() {
        for (int bits = 1; bits <= 4; bits *= 2) {
            for (int byte = 0; byte < 256; ++byte) {
                for (int k = 0; k < 8 / bits; ++k) {
                    entries[bits][byte][k] = static_cast<std::uint8_t>((byte >> (k * bits)) & index_mask[bits]);
                }
            }
        }
    }
};
constexpr spread_tables spread;

}  // namespace

void unpack_pattern(int block_size, int bits, const std::uint8_t* pattern, std::uint8_t* indices,
                    int& colours) {
    // Index i is bits i*bits .. i*bits + bits - 1 of the pattern read as one little-endian number.
    // Whole bytes (or, for 3 bits, whole groups of 3 bytes) are unpacked into room for a few indices
    // more than the block has; only the block's own are kept and counted, since the unused bits of
    // a damaged stream's last byte need not be zero.
    const int n = block_size * block_size;
    const int bytes = pattern_byte_count(block_size, bits);
    std::uint8_t unpacked[block_pixels_max + 8];
    if (bits == 3) {
        std::uint8_t padded[pattern_bytes_max + 3] = {};
        std::memcpy(padded, pattern, static_cast<std::size_t>(bytes));
        for (int group = 0; group * 8 < n; ++group) {
            const std::uint8_t* three = padded + group * 3;
            const unsigned word = three[0] | (unsigned{three[1]} << 8) | (unsigned{three[2]} << 16);
            for (int k = 0; k < 8; ++k) unpacked[group * 8 + k] = static_cast<std::uint8_t>((word >> (3 * k)) & 7u);
        }
    } else {
        const int per_byte = 8 / bits;
        for (int b = 0; b < bytes; ++b) std::memcpy(unpacked + b * per_byte, spread.entries[bits][pattern[b]], 8);
    }
    std::uint8_t largest = 0;
    for (int i = 0; i < n; ++i) largest = unpacked[i] > largest ? unpacked[i] : largest;
    std::memcpy(indices, unpacked, static_cast<std::size_t>(n));
    colours = largest + 1;
}

}  // namespace zub
