/*
 * Checks the byte layout of the stream header, the block record and the picture header against
 * arrays written out by hand, and the limits a stream header has to keep. Encoders are given plain
 * values and their bytes compared; decoders then read bytes back into fields. The hand-written
 * arrays matter because an encoder and a decoder with the same mistake would still agree with each
 * other. All work happens in local buffers, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include "formats/tga.h"
#include "formats/zub_stream.h"

namespace {

TEST(StreamFormat, HeaderBytesAreLittleEndian) {
    std::uint8_t bytes[6];
    zub::encode_stream_header({2046, 2, 3, 16}, bytes);
    // 2046 is 0x07FE, so FE comes first; the height also takes two bytes, the last two fields one
    // each.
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
    // One pattern byte and two colours of three bytes make 7. A wrong length ends the test here,
    // since the bytes of record past what was written are uninitialised.
    ASSERT_EQ(length, 7);
    EXPECT_TRUE(std::equal(record, record + 7, expected));
}

TEST(StreamFormat, TgaHeaderSizesAreSigned) {
    std::uint8_t bytes[18] = {};
    bytes[12] = 0x00, bytes[13] = 0x08;  // 2048
    bytes[14] = 0xFF, bytes[15] = 0xFF;  // -1
    bytes[16] = 24, bytes[17] = 0x20;
    // The pair at offset 14 is 0xFFFF, which has to come back as -1 and not as 65535.
    const zub::tga_header header = zub::parse_tga_header(bytes);
    EXPECT_EQ(header.width, 2048);
    EXPECT_EQ(header.height, -1);
    EXPECT_EQ(header.depth, 24);
    EXPECT_EQ(header.descriptor, 0x20);
}

}  // namespace

namespace {

TEST(StreamFormat, HeaderFitsOnlyWhatTheBuffersHold) {
    const struct {
        zub::stream_header header;
        bool fits;
    } cases[] = {
        {{2, 2, 2, 2}, true},
        {{2048, 2048, 8, 16}, true},
        {{2046, 2046, 3, 8}, true},
        {{2045, 5, 5, 4}, true},
        {{0, 0, 7, 2}, true},      // a picture narrower and lower than x
        {{0, 14, 7, 2}, true},
        {{14, 0, 7, 2}, true},
        {{4, 4, 0, 2}, false},     // x of 0 would never move on
        {{4, 4, 1, 2}, false},
        {{9, 9, 9, 2}, false},
        {{4, 4, 2, 0}, false},
        {{4, 4, 2, 3}, false},
        {{4, 4, 2, 32}, false},
        {{2050, 2, 2, 2}, false},  // wider than the band buffer
        {{2, 2050, 2, 2}, false},
        {{-2, 2, 2, 2}, false},
        {{2, -2, 2, 2}, false},
        {{-1, -1, 2, 2}, false},   // what the header of a stream cut inside it would read as
        {{6, 4, 4, 2}, false},     // W not a multiple of x
        {{4, 6, 4, 2}, false},     // H not a multiple of x
    };
    for (const auto& test : cases) {
        const zub::stream_header& h = test.header;
        // The conversion to int makes both fields print as numbers; a byte-sized field would be
        // streamed as a character.
        EXPECT_EQ(zub::stream_header_fits(h), test.fits) << h.width << "x" << h.height << " x=" << int{h.block_size} << " y=" << int{h.colours};
    }
}

TEST(StreamFormat, WrittenTgaHeaderDeclaresAPlainBottomUpPicture) {
    std::uint8_t bytes[18];
    zub::encode_tga_header(2, 2, bytes);
    // The 2 at offset 2 is the TGA type for uncompressed true colour, and 0x18 at offset 16 is 24
    // bits a pixel.
    const std::uint8_t two_by_two[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 0x18, 0x00};
    EXPECT_TRUE(std::equal(bytes, bytes + 18, two_by_two));

    // Sizes above 255 exercise the high bytes, which are zero in the header above: 2044 is 0x07FC
    // and 2048 is 0x0800.
    zub::encode_tga_header(2044, 2048, bytes);
    EXPECT_EQ(bytes[12], 0xFC);
    EXPECT_EQ(bytes[13], 0x07);
    EXPECT_EQ(bytes[14], 0x00);
    EXPECT_EQ(bytes[15], 0x08);
    const zub::tga_header back = zub::parse_tga_header(bytes);
    EXPECT_EQ(back.width, 2044);
    EXPECT_EQ(back.height, 2048);
    EXPECT_EQ(back.depth, 24);
    EXPECT_EQ(back.descriptor, 0);
}

}  // namespace
