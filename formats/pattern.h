#pragma once
// Bit packing of a block's palette indices (the index pattern).
//
// The index of pixel i (i = row * x + column) takes bit positions i*bits .. i*bits + bits - 1, lowest
// bit first; bit position q is bit (q mod 8) of byte (q div 8). An index that does not fit in what is
// left of a byte keeps its low bits at the top of that byte and its high bits at the bottom of the next.
// Unused bits of the last byte are zero. Example, 3 bits, indices 5, 2, 7, 1:
//
//   byte 0: 7 6 | 5 4 3 | 2 1 0     byte 1: . . . . | 3 2 1 | 0
//           i2  |  i1   |  i0                         | i3    | i2 (high bit)
//           1 1   0 1 0   1 0 1  = 0xD5               0 0 1   1  = 0x03

#include <cstdint>

namespace zub {

// 1, 2, 3 or 4 bits for 2, 4, 8 or 16 colours; 0 for any other colour count.
int bits_per_index(int colours);

// Bytes of one index pattern: ceil(x * x * bits / 8), 1 to 32.
int pattern_byte_count(int block_size, int bits);

// Packs n indices (each below 2^bits) into pattern, whose first ceil(n*bits/8) bytes must be zero on
// entry; nothing at or after that byte is written. The index array is used as working space: entry i
// ends up shifted left by (i*bits mod 8) and cut to 8 bits.
void calc_pattern(int n, int bits, std::uint8_t* indices, std::uint8_t* pattern);

// Unpacks the x*x indices of one block from its pattern bytes (only the first
// pattern_byte_count(x, bits) bytes are read) and sets colours to the largest index plus one.
void unpack_pattern(int block_size, int bits, const std::uint8_t* pattern, std::uint8_t* indices,
                    int& colours);

}  // namespace zub
