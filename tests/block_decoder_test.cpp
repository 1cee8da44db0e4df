// Reading block records from a stream that may end anywhere, and painting them into the band.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "decompressor/block_decoder.h"
#include "formats/byte_source.h"
#include "formats/pattern.h"

namespace {

using zub::block_buffers;
using zub::byte_source;
using zub::rgb_value;

// A stream in memory, read through a real FILE.
struct memory_stream {
    // The bytes are moved into the struct because the FILE reads straight from that buffer. The
    // vector must not be resized while the file is open.
    explicit memory_stream(std::vector<std::uint8_t> data) : bytes(std::move(data)) {
        // An empty vector has no buffer to hand over and fmemopen may refuse a size of zero, so
        // /dev/null gives the stream that ends at its first read.
        file = bytes.empty() ? std::fopen("/dev/null", "rb") : fmemopen(bytes.data(), bytes.size(), "rb");
    }
    // Runs before the members are destroyed, so the FILE is closed while its buffer still exists.
    ~memory_stream() { std::fclose(file); }
    std::vector<std::uint8_t> bytes;
    std::FILE* file;
};

TEST(ByteSource, ShortReadStoresOnlyWhatCameAndLaterReadsNothing) {
    memory_stream stream({1, 2, 3});
    byte_source source{stream.file};
    std::uint8_t bytes[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(zub::read_available(source, bytes, 2), 2u);
    // A read that gets all it asked for does not set `ended`, even with one byte left.
    EXPECT_FALSE(source.ended);
    EXPECT_EQ(zub::read_available(source, bytes, 5), 1u);
    EXPECT_TRUE(source.ended);
    EXPECT_EQ(source.error, 0);
    // The second read put its single byte, 3, over the 1 at the front. The 2 is left from the
    // first read, and the three 9s were never written.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 5), (std::vector<std::uint8_t>{3, 2, 9, 9, 9}));
    EXPECT_EQ(zub::read_available(source, bytes, 5), 0u);
    EXPECT_EQ(bytes[0], 3);
}

TEST(ByteSource, ReadErrorIsNotTheEnd) {
    std::FILE* file = std::fopen("/", "rb");  // a folder opens but cannot be read
    ASSERT_NE(file, nullptr);
    byte_source source{file};
    std::uint8_t byte = 7;
    EXPECT_EQ(zub::read_available(source, &byte, 1), 0u);
    // A failed read and a finished stream are reported in separate fields, so a caller can tell
    // them apart when both return 0.
    EXPECT_NE(source.error, 0);
    EXPECT_FALSE(source.ended);
    EXPECT_EQ(byte, 7);
    std::fclose(file);
}

// x = 2, y = 16: 2 pattern bytes of 4-bit indices.
constexpr int x = 2;
constexpr int bits = 4;
constexpr int pattern_bytes = 2;

// Indices are packed from the low bits up: 0x20 holds 0 then 2, and 0x01 holds 1 then 0. The
// largest is 2, so three colours follow and the record is 2 + 9 = 11 bytes; the second is 2 + 3 =
// 5. No length is stored, so a wrong count would misplace every later record.
TEST(BlockDecoder, ReadsAsManyColoursAsTheLargestIndexPlusOne) {
    // Block 1: indices 0, 2, 1, 0 (K = 3 of y = 16). Block 2: all 0, one colour.
    memory_stream stream({0x20, 0x01, 10, 11, 12, 20, 21, 22, 30, 31, 32,
                          0x00, 0x00, 40, 41, 42,
                          0xEE});
    byte_source source{stream.file};
    block_buffers block;
    zub::read_block_record(source, x, bits, pattern_bytes, block);
    EXPECT_EQ(block.colours, 3);
    EXPECT_EQ(block.palette[2], (rgb_value{{30, 31, 32}}));
    zub::read_block_record(source, x, bits, pattern_bytes, block);
    EXPECT_EQ(block.colours, 1);
    EXPECT_EQ(block.palette[0], (rgb_value{{40, 41, 42}}));
    EXPECT_EQ(block.palette[1], (rgb_value{{20, 21, 22}})) << "entries past K keep the earlier block's";
    std::uint8_t next = 0;
    EXPECT_EQ(zub::read_available(source, &next, 1), 1u);
    EXPECT_EQ(next, 0xEE) << "exactly the record was read";
}

// With three bits an index, 0x28 is binary 00101000: the low three bits give 0, the next three
// give 5. The top four bits of the second byte are unused.
TEST(BlockDecoder, LargestIndexFiveReadsSixColours) {
    // x = 2, y = 8: indices 0, 5, 0, 0 in 12 bits, then six colours, then the next record's first byte.
    memory_stream memory({0x28, 0x00, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 0xEE});
    byte_source source{memory.file};
    block_buffers block;
    zub::read_block_record(source, 2, 3, 2, block);
    EXPECT_EQ(block.colours, 6);
    EXPECT_EQ(block.indices[1], 5);
    EXPECT_EQ(block.palette[5], (rgb_value{{5, 5, 5}}));
    std::uint8_t next = 0;
    EXPECT_EQ(zub::read_available(source, &next, 1), 1u);
    EXPECT_EQ(next, 0xEE);
}

// Half a pattern, 0x11 over the earlier 0x10 0x32, gives indices 1, 1, 2, 3 and so still four
// colours. In the last case 0x01 0x00 gives two colours; the lone 8 replaces just the first
// component of the second one, leaving 8, 2, 2.
TEST(BlockDecoder, MissingBytesKeepWhatTheBuffersHeld) {
    const std::vector<std::uint8_t> first = {0x10, 0x32, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};  // indices 0,1,2,3
    const struct {
        const char* what;
        std::vector<std::uint8_t> second;  // the bytes of the second record that are present
        int colours;
        std::vector<std::uint8_t> pattern;
        std::vector<rgb_value> palette;  // the first `colours` entries
    } cases[] = {
        {"no byte at all", {}, 4, {0x10, 0x32}, {{{1, 1, 1}}, {{2, 2, 2}}, {{3, 3, 3}}, {{4, 4, 4}}}},
        {"half the pattern", {0x11}, 4, {0x11, 0x32}, {{{1, 1, 1}}, {{2, 2, 2}}, {{3, 3, 3}}, {{4, 4, 4}}}},
        {"pattern, then part of a colour", {0x01, 0x00, 9, 9, 9, 8}, 2, {0x01, 0x00}, {{{9, 9, 9}}, {{8, 2, 2}}}},
    };
    for (const auto& test : cases) {
        std::vector<std::uint8_t> bytes = first;
        bytes.insert(bytes.end(), test.second.begin(), test.second.end());
        memory_stream stream(bytes);
        byte_source source{stream.file};
        block_buffers block;
        zub::read_block_record(source, x, bits, pattern_bytes, block);
        // The same buffers are used again on purpose: the first call fills them from a whole
        // record, and whatever the second cannot read must still be there.
        zub::read_block_record(source, x, bits, pattern_bytes, block);
        EXPECT_TRUE(source.ended) << test.what;
        EXPECT_EQ(block.colours, test.colours) << test.what;
        EXPECT_EQ(std::vector<std::uint8_t>(block.pattern.begin(), block.pattern.begin() + 2), test.pattern) << test.what;
        EXPECT_EQ(std::vector<rgb_value>(block.palette.begin(), block.palette.begin() + test.colours), test.palette) << test.what;
    }
}

// Fresh buffers count as an all-zero pattern and palette, so the largest index is 0 and one black
// colour is used.
TEST(BlockDecoder, FirstBlockWithNoBytesIsBlack) {
    memory_stream stream({});
    byte_source source{stream.file};
    block_buffers block;
    zub::read_block_record(source, 8, 4, 32, block);
    EXPECT_EQ(block.colours, 1);
    zub::band_buffer band;
    // Filled with another colour first, so the black found below can only come from painting.
    for (auto& row : band) row.fill(rgb_value{{5, 5, 5}});
    zub::paint_block(block, 8, 0, band);
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) EXPECT_EQ(band[i][j], (rgb_value{{0, 0, 0}}));
    }
}

TEST(BlockDecoder, PaintsPixelNumbersRowByRowAtTheBlocksColumn) {
    // x = 3: pixel r*3 + c takes index (r*3 + c) mod 4.
    block_buffers block;
    // The buffers are set by hand and `colours` is left alone: painting is expected to need just
    // the indices and the palette.
    for (int i = 0; i < 9; ++i) block.indices[i] = static_cast<std::uint8_t>(i % 4);
    for (int k = 0; k < 4; ++k) block.palette[k] = rgb_value{{static_cast<std::uint8_t>(k), 100, 200}};
    zub::band_buffer band{};
    const rgb_value untouched{{7, 7, 7}};
    for (auto& row : band) row.fill(untouched);
    // Covers rows 0 to 2 and columns 6 to 8. Pixel (1, 2) is number 5 and takes index 1. Columns 5
    // and 9 and row 3 border the block and must keep their colour.
    zub::paint_block(block, 3, 6, band);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(band[r][5], untouched);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(band[r][6 + c].component[0], (r * 3 + c) % 4) << r << "," << c;
        EXPECT_EQ(band[r][9], untouched);
    }
    EXPECT_EQ(band[3][6], untouched);
}

}  // namespace
