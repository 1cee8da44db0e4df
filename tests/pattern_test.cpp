/*
 * Checks the packing of palette indices into a bit pattern and the way back. Small hand-worked
 * patterns fix the exact bytes, then random indices for block sizes 2 to 8 and widths of 1 to 4
 * bits are packed, decoded bit by bit in the test itself, and unpacked. The separate decoding
 * matters because a packer and an unpacker that shared the same wrong layout would still agree
 * with each other. Packing overwrites its index array, so the tests pass it a copy and keep the
 * original for comparison.
 */
#include "formats/pattern.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

struct packing_case {
    int block_size;
    int bits;
    std::vector<std::uint8_t> indices;
    std::vector<std::uint8_t> pattern;
    std::vector<std::uint8_t> working_after;  // the index array after packing; empty: not checked
    int colours;
};

// In the second case 5, 2, 7, 1 are shifted by 0, 3, 6 and 9 bits. The 7 becomes 448, which leaves
// 192 in byte 0 and carries 1 into byte 1, so the bytes are 5 + 16 + 192 = 0xD5 and 1 + 2 = 0x03.
// The array afterwards holds the low byte of each shifted index. The colour count is the largest
// index plus one, here 8.
const packing_case packing_cases[] = {
    {2, 1, {1, 0, 1, 1}, {0x0D}, {1, 0, 4, 8}, 2},
    {2, 3, {5, 2, 7, 1}, {0xD5, 0x03}, {5, 16, 192, 2}, 8},  // pixel 2 straddles bytes 0 and 1
    {2, 4, {10, 3, 15, 1}, {0x3A, 0x1F}, {}, 16},
    {3, 2, {1, 2, 3, 0, 1, 2, 3, 0, 3}, {0x39, 0x39, 0x03}, {}, 4},
};

TEST(Pattern, BitsAndByteCounts) {
    EXPECT_EQ(zub::bits_per_index(2), 1);
    EXPECT_EQ(zub::bits_per_index(4), 2);
    EXPECT_EQ(zub::bits_per_index(8), 3);
    EXPECT_EQ(zub::bits_per_index(16), 4);
    // Any other colour count yields 0 bits, including 1 and negative values.
    for (int other : {0, 1, 3, 5, 15, 32, -2}) EXPECT_EQ(zub::bits_per_index(other), 0) << other;
    // Byte counts round up, so 4 bits still take a whole byte.
    EXPECT_EQ(zub::pattern_byte_count(2, 1), 1);
    EXPECT_EQ(zub::pattern_byte_count(3, 3), 4);   // 27 bits
    EXPECT_EQ(zub::pattern_byte_count(5, 3), 10);  // 75 bits
    EXPECT_EQ(zub::pattern_byte_count(8, 4), 32);
    EXPECT_EQ(zub::pattern_byte_count(7, 1), 7);   // 49 bits
}

TEST(Pattern, WorkedExamplesPackAndUnpack) {
    for (const packing_case& test : packing_cases) {
        SCOPED_TRACE(testing::Message() << "x=" << test.block_size << " bits=" << test.bits);
        std::vector<std::uint8_t> working = test.indices;
        std::uint8_t pattern[32] = {};
        zub::calc_pattern(static_cast<int>(working.size()), test.bits, working.data(), pattern);
        EXPECT_EQ(std::vector<std::uint8_t>(pattern, pattern + test.pattern.size()), test.pattern);
        if (!test.working_after.empty()) {
            EXPECT_EQ(working, test.working_after);
        }

        // Whatever follows the pattern bytes must not change the result.
        for (const int filler : {0x00, 0xFF, 0xA5}) {
            std::uint8_t input[32];
            std::fill(std::begin(input), std::end(input), static_cast<std::uint8_t>(filler));
            std::copy(test.pattern.begin(), test.pattern.end(), input);
            std::uint8_t unpacked[64] = {};
            int colours = -1;
            zub::unpack_pattern(test.block_size, test.bits, input, unpacked, colours);
            EXPECT_EQ(std::vector<std::uint8_t>(unpacked, unpacked + test.indices.size()), test.indices);
            EXPECT_EQ(colours, test.colours);
        }
    }
}

TEST(Pattern, RoundTripForEveryBlockSizeAndBitCount) {
    std::mt19937 generator(7);
    for (int x = 2; x <= 8; ++x) {
        for (int bits = 1; bits <= 4; ++bits) {
            const int n = x * x;
            const int bytes = zub::pattern_byte_count(x, bits);
            for (int trial = 0; trial < 50; ++trial) {
                SCOPED_TRACE(testing::Message() << "x=" << x << " bits=" << bits << " trial=" << trial);
                std::uniform_int_distribution<int> pick(0, (1 << bits) - 1);
                std::uint8_t indices[64], working[64];
                int largest = 0;
                for (int i = 0; i < n; ++i) {
                    // Trial 0 gives every pixel the largest index, which sets all the used bits
                    // and so tests the edge of the last byte hardest.
                    indices[i] = static_cast<std::uint8_t>(trial == 0 ? (1 << bits) - 1 : pick(generator));
                    working[i] = indices[i];
                    // Random picks may miss the top index, so the expected colour count comes from
                    // the largest one drawn rather than from the bit width.
                    largest = std::max<int>(largest, indices[i]);
                }
                // Bytes at and after the pattern byte count stay untouched.
                std::uint8_t pattern[40];
                std::fill(std::begin(pattern), std::end(pattern), 0);
                std::fill(pattern + bytes, std::end(pattern), 0xEE);
                zub::calc_pattern(n, bits, working, pattern);
                for (int i = bytes; i < 40; ++i) ASSERT_EQ(pattern[i], 0xEE) << "byte " << i;
                // Bit layout: index i at bit positions i*bits upward, lowest bit first.
                for (int i = 0; i < n; ++i) {
                    int value = 0;
                    for (int bit = 0; bit < bits; ++bit) {
                        // With 3 bits, index 2 occupies positions 6, 7 and 8: the top two bits of
                        // byte 0 and the lowest bit of byte 1.
                        const int q = i * bits + bit;
                        value |= ((pattern[q / 8] >> (q % 8)) & 1) << bit;
                    }
                    ASSERT_EQ(value, indices[i]) << "pixel " << i;
                }
                const int used_bits = n * bits;
                if (used_bits % 8 != 0) {
                    // For x = 3 and 3 bits, 27 bits are used, so the last byte holds 3 of them and
                    // its upper 5 must be zero.
                    ASSERT_EQ(pattern[bytes - 1] >> (used_bits % 8), 0) << "trailing bits";
                }

                std::uint8_t unpacked[64] = {};
                int colours = 0;
                zub::unpack_pattern(x, bits, pattern, unpacked, colours);
                ASSERT_TRUE(std::equal(indices, indices + n, unpacked));
                ASSERT_EQ(colours, largest + 1);
            }
        }
    }
}

TEST(Pattern, AllZeroPatternIsOneColour) {
    const std::uint8_t pattern[32] = {};
    // Left uninitialised, so the zeros expected below have to be written by unpack_pattern.
    std::uint8_t unpacked[64];
    int colours = 0;
    zub::unpack_pattern(8, 4, pattern, unpacked, colours);
    EXPECT_EQ(colours, 1);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(unpacked[i], 0);
}

}  // namespace
