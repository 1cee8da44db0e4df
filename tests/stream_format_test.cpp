#include <gtest/gtest.h>

#include "formats/tga.h"
#include "formats/zub_stream.h"

namespace {

TEST(StreamFormat, HeaderBytesAreLittleEndian) {
    std::uint8_t bytes[6];
    zub::encode_stream_header({2046, 2, 3, 16}, bytes);
    const std::uint8_t expected[6] = {0xFE, 0x07, 0x02, 0x00, 0x03, 0x10};
    EXPECT_TRUE(std::equal(bytes, bytes + 6, expected));
    const zub::stream_header back = zub::decode_stream_header(bytes);
    EXPECT_EQ(back.width, 2046);
    EXPECT_EQ(back.height, 2);
    EXPECT_EQ(back.block_size, 3);
    EXPECT_EQ(back.colours, 16);
}

TEST(StreamFormat, RecordIsPatternThenColours) {
    zub::index_pattern pattern{};
    pattern[0] = 0x02;
    pattern[1] = 0x77;  // past the pattern byte count: not written
    zub::block_palette palette{};
    palette[0] = {{1, 2, 3}};
    palette[1] = {{4, 5, 6}};
    std::uint8_t record[zub::block_record_bytes_max];
    const int length = zub::encode_block_record(pattern, 1, palette, 2, record);
    const std::uint8_t expected[] = {0x02, 1, 2, 3, 4, 5, 6};
    ASSERT_EQ(length, 7);
    EXPECT_TRUE(std::equal(record, record + 7, expected));
}

TEST(StreamFormat, TgaHeaderSizesAreSigned) {
    std::uint8_t bytes[18] = {};
    bytes[12] = 0x00, bytes[13] = 0x08;  // 2048
    bytes[14] = 0xFF, bytes[15] = 0xFF;  // -1
    bytes[16] = 24, bytes[17] = 0x20;
    const zub::tga_header header = zub::parse_tga_header(bytes);
    EXPECT_EQ(header.width, 2048);
    EXPECT_EQ(header.height, -1);
    EXPECT_EQ(header.depth, 24);
    EXPECT_EQ(header.descriptor, 0x20);
}

}  // namespace
