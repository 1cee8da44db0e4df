#include "formats/pattern.h"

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

void unpack_pattern(int block_size, int bits, const std::uint8_t* pattern, std::uint8_t* indices,
                    int& colours) {
    int free_bits = 8;
    int next_start = 8;
    int current_start = 0;
    int current = 0;
    colours = 0;
    for (int r = 0; r < block_size; ++r) {
        for (int c = 0; c < block_size; ++c) {
            const int i = r * block_size + c;
            const int p = i * bits;
            if (p >= next_start) {
                ++current;
                current_start += 8;
                next_start += 8;
            }
            int index;
            if (bits > free_bits) {
                index = (pattern[current] >> (8 - free_bits)) |
                        ((pattern[current + 1] & index_mask[bits - free_bits]) << free_bits);
            } else {
                index = (pattern[current] >> (p - current_start)) & index_mask[bits];
            }
            free_bits -= bits;
            if (free_bits <= 0) free_bits += 8;
            indices[i] = static_cast<std::uint8_t>(index);
            if (index + 1 > colours) colours = index + 1;
        }
    }
}

}  // namespace zub
