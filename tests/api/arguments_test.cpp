// The library's calls given what they must refuse: every argument out of range, NULL pointers,
// strides and capacities one byte short, headers out of range, streams shorter than a header; and
// the size bound zub_stream_size_max, to the byte.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/api/memory_picture.h"
#include "zub.h"

namespace {

using zub_test::blank_memory;
using zub_test::memory_picture;
using zub_test::to_memory;
using bytes = std::vector<std::uint8_t>;

// Builds the six-byte header by hand: width and height as 16-bit little-endian values, then one
// byte each for x and y. It does no checking, so the tests can use it to form headers that must be
// refused.
bytes header_bytes(int width, int height, int x, int y) {
    // The mask keeps the low 16 bits of the two's complement value, so a negative size can be
    // written too: -2 becomes 0xFFFE and is stored as FE FF, while 2050 (0x0802) is stored as 02
    // 08.
    const auto w = static_cast<unsigned>(width) & 0xFFFF;
    const auto h = static_cast<unsigned>(height) & 0xFFFF;
    return {static_cast<std::uint8_t>(w & 0xFF), static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(h & 0xFF),
            static_cast<std::uint8_t>(h >> 8),   static_cast<std::uint8_t>(x),      static_cast<std::uint8_t>(y)};
}

// The stream of a picture coded with room to spare; the call must succeed.
bytes encoded(memory_picture& memory, int x, int y) {
    // The view describes the pixels held by memory, so memory has to stay alive and unreplaced
    // while the view is in use.
    const zub_picture view = memory.view();
    // The bound for these dimensions is used as the capacity, so the call cannot run out of room
    // as long as zub_stream_size_max holds.
    bytes stream(zub_stream_size_max(memory.width, memory.height, x, y));
    std::size_t size = 0;
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void. After a failure the helper still returns whatever size was reported.
    EXPECT_EQ(zub_encode(&view, x, y, 1, stream.data(), stream.size(), &size), ZUB_OK);
    // Cut to the bytes really written, so callers can take size() as the exact length of the
    // stream.
    stream.resize(size);
    return stream;
}

// One zub_encode call, valid until a case changes it.
struct encode_call {
    // With x = 4 the 13 x 9 picture holds 3 x 2 whole blocks; the odd column and row are left
    // over. At y = 8 a block takes at most 6 + 24 bytes, so the stream is at most 6 + 6 * 30 = 186
    // bytes.
    memory_picture memory = to_memory(zub_test::noisy_picture(13, 9, 1), {});
    // Must stay declared after memory: members are initialised in declaration order, and this one
    // is made from memory.
    zub_picture picture = memory.view();
    bool picture_null = false;
    int x = 4;
    int y = 8;
    int threads = 1;
    bool stream_null = false;
    bool size_null = false;

    // For sizes over the limit the picture gets real memory of that size, so the size is the only
    // thing wrong with the call. The view is taken again because the old one describes the pixels
    // that were just replaced.
    void replace_memory(int width, int height) {
        memory = blank_memory(width, height, {}, 0x40);
        picture = memory.view();
    }
    int run() {
        // 4096 bytes is far above the 186 that the unchanged call can need, so a refusal cannot
        // come from lack of room.
        bytes stream(4096, 0xEE);
        std::size_t size = 777;
        // The capacity stays 4096 even when the stream pointer is null, which leaves the pointer
        // as the only bad argument.
        return zub_encode(picture_null ? nullptr : &picture, x, y, threads, stream_null ? nullptr : stream.data(), stream.size(),
                          size_null ? nullptr : &size);
    }
};

// One way to spoil a valid call; name is what a failure prints.
struct encode_case {
    const char* name;
    std::function<void(encode_call&)> change;
};

TEST(ApiEncodeArguments, EveryArgumentOutOfRangeIsRefused) {
    // The unchanged call has to succeed first. Otherwise the refusals below could come from the
    // starting values and would prove nothing about the changed argument.
    encode_call valid;
    ASSERT_EQ(valid.run(), ZUB_OK);
    const encode_case cases[] = {
        {"block size 1", [](encode_call& c) { c.x = 1; }},
        {"block size 9", [](encode_call& c) { c.x = 9; }},
        {"colours 0", [](encode_call& c) { c.y = 0; }},
        {"colours 3", [](encode_call& c) { c.y = 3; }},
        {"colours 32", [](encode_call& c) { c.y = 32; }},
        {"width 0", [](encode_call& c) { c.picture.width = 0; }},
        {"width -1", [](encode_call& c) { c.picture.width = -1; }},
        {"width 2049", [](encode_call& c) { c.replace_memory(2049, 9); }},
        {"height 0", [](encode_call& c) { c.picture.height = 0; }},
        {"height -1", [](encode_call& c) { c.picture.height = -1; }},
        {"height 2049", [](encode_call& c) { c.replace_memory(13, 2049); }},
        {"threads -1", [](encode_call& c) { c.threads = -1; }},
        {"threads INT_MIN", [](encode_call& c) { c.threads = INT_MIN; }},
        {"flags 4", [](encode_call& c) { c.picture.flags = 4; }},
        {"flags RGB and 8", [](encode_call& c) { c.picture.flags = ZUB_RGB | 8u; }},
        {"flags top bit", [](encode_call& c) { c.picture.flags = 0x80000000u; }},
        {"picture NULL", [](encode_call& c) { c.picture_null = true; }},
        {"pixels NULL", [](encode_call& c) { c.picture.pixels = nullptr; }},
        {"stream NULL", [](encode_call& c) { c.stream_null = true; }},
        {"size NULL", [](encode_call& c) { c.size_null = true; }},
        {"stride one byte too small", [](encode_call& c) { c.picture.stride = 3 * 13 - 1; }},
        {"stride one byte too small, top-down", [](encode_call& c) {
             // A row of 13 pixels takes 39 bytes, so 38 is one short. The 12 columns that x = 4
             // codes would fit in 36 bytes, so the refusal shows that the stride is checked
             // against the full picture width.
             c.picture.stride = 3 * 13 - 1;
             c.picture.flags = ZUB_TOP_DOWN;
         }},
        {"stride 0", [](encode_call& c) { c.picture.stride = 0; }},
    };
    for (const encode_case& test : cases) {
        // A fresh call for each case, so that changes do not add up and each case has only its own
        // fault.
        encode_call call;
        test.change(call);
        EXPECT_EQ(call.run(), ZUB_BAD_ARGUMENT) << test.name;
    }
}

// Capacities short of the stream: nothing is written at or past capacity (a guard zone behind it
// must keep its bytes) and *size is 0, whatever the thread count.
TEST(ApiEncodeArguments, TooLittleRoomWritesNothingPastCapacity) {
    // The block size sets how many rows of blocks there are: 9 / 4 gives 2, and 47 / 2 gives 23.
    // In the last case the width of 5 is less than one block of 6, so there are no blocks and the
    // stream is the six header bytes.
    const struct {
        const char* name;
        zub_test::picture image;
        int x, y;
    } cases[] = {
        {"two bands", zub_test::noisy_picture(13, 9, 2), 4, 8},
        {"many bands", zub_test::noisy_picture(61, 47, 3), 2, 16},
        {"header alone", zub_test::noisy_picture(5, 40, 4), 6, 2},
    };
    constexpr std::size_t guard = 64;
    for (const auto& test : cases) {
        memory_picture memory = to_memory(test.image, {});
        const zub_picture view = memory.view();
        // Measured with one thread, then used as the reference for the other thread counts too.
        const std::size_t exact = encoded(memory, test.x, test.y).size();
        // Every stream has its header. Stopping here also keeps exact - 1 below from wrapping
        // round to a huge capacity.
        ASSERT_GE(exact, 6u);
        // Capacities just short, about half, about two thirds, and around the end of the header.
        // The set drops duplicates: for a stream of 6 bytes both exact - 1 and the literal 5 give
        // 5.
        std::set<std::size_t> capacities = {exact - 1, exact / 2, exact - exact / 3, 7, 6, 5, 1, 0};
        for (std::size_t capacity : capacities) {
            // The fixed values can be enough for a short stream: the header-only case fits in 6
            // and in 7 bytes, so those would succeed.
            if (capacity >= exact) continue;
            for (int threads : {1, 2, 0}) {
                SCOPED_TRACE(testing::Message() << test.name << ": capacity " << capacity << " of " << exact << ", threads " << threads);
                // The buffer is longer than the capacity passed, so a write past the capacity
                // lands in memory the test owns and shows up as a changed byte. With capacity 0
                // the whole buffer is guard zone.
                bytes stream(capacity + guard, 0xEE);
                // Starts as something other than 0, so the 0 expected below can only have been
                // stored by the call.
                std::size_t size = 777;
                EXPECT_EQ(zub_encode(&view, test.x, test.y, threads, stream.data(), capacity, &size), ZUB_NO_ROOM);
                EXPECT_EQ(size, 0u);
                EXPECT_EQ(bytes(stream.begin() + static_cast<std::ptrdiff_t>(capacity), stream.end()), bytes(guard, 0xEE));
            }
        }
        // The other side of the limit: a capacity of exactly the stream's length is enough, here
        // with two threads, and the guard zone still keeps its bytes.
        bytes stream(exact + guard, 0xEE);
        std::size_t size = 0;
        EXPECT_EQ(zub_encode(&view, test.x, test.y, 2, stream.data(), exact, &size), ZUB_OK) << test.name;
        EXPECT_EQ(size, exact) << test.name;
        EXPECT_EQ(bytes(stream.begin() + static_cast<std::ptrdiff_t>(exact), stream.end()), bytes(guard, 0xEE)) << test.name;
    }
}

TEST(ApiReadHeader, RefusesNullPointersAndStreamsUnderSixBytes) {
    // A valid header, so the refusals below come from the pointers or the size alone.
    const bytes stream = header_bytes(8, 8, 2, 4);
    zub_header header{};
    EXPECT_EQ(zub_read_header(nullptr, 6, &header), ZUB_BAD_ARGUMENT);
    EXPECT_EQ(zub_read_header(stream.data(), 6, nullptr), ZUB_BAD_ARGUMENT);
    // The buffer holds all six bytes each time and only the size passed is short, so the answer
    // must come from the size, not from the contents.
    for (std::size_t size = 0; size < 6; ++size) EXPECT_EQ(zub_read_header(stream.data(), size, &header), ZUB_SHORT_STREAM) << size;
}

TEST(ApiReadHeader, RefusesEveryFieldOutOfRange) {
    const struct {
        // Where a row tests one field, the others are kept valid. For example 2052 with x = 4
        // divides evenly (513 blocks), so only the limit of 2048 can refuse it, and 2046 with x =
        // 4 is below the limit but leaves a remainder of 2.
        int width, height, x, y;
    } cases[] = {
        // x and y
        {8, 8, 0, 2}, {8, 8, 1, 2}, {9, 9, 9, 2}, {8, 8, 255, 2},
        {8, 8, 2, 0}, {8, 8, 2, 1}, {8, 8, 2, 3}, {8, 8, 2, 5}, {8, 8, 2, 32}, {8, 8, 2, 255},
        // W: negative, over 2048 (multiples of x all the same), not a multiple of x
        {-2, 8, 2, 2}, {-32768, 8, 2, 2}, {-8, 8, 8, 2}, {2050, 8, 2, 2}, {2052, 8, 4, 2}, {2051, 7, 7, 2}, {4096, 8, 2, 2},
        {3, 8, 2, 2}, {2047, 8, 2, 2}, {2046, 8, 4, 2}, {2047, 8, 8, 16}, {1, 8, 2, 16},
        // H, the same
        {8, -2, 2, 2}, {8, -32768, 2, 2}, {8, -8, 8, 2}, {8, 2050, 2, 2}, {8, 2052, 4, 2}, {7, 2051, 7, 2}, {8, 4096, 2, 2},
        {8, 3, 2, 2}, {8, 2047, 2, 2}, {8, 2046, 4, 2}, {8, 2047, 8, 16}, {8, 1, 2, 16},
    };
    for (const auto& test : cases) {
        const bytes stream = header_bytes(test.width, test.height, test.x, test.y);
        zub_header header{};
        EXPECT_EQ(zub_read_header(stream.data(), stream.size(), &header), ZUB_BAD_HEADER)
            << "W=" << test.width << " H=" << test.height << " x=" << test.x << " y=" << test.y;
    }
}

// Zero is a valid width or height in a header. It is what a picture narrower or lower than one
// block comes to.
TEST(ApiReadHeader, ReadsTheFieldsAtTheirLimits) {
    const zub_header cases[] = {
        {0, 0, 2, 2}, {2048, 2048, 2, 16}, {2048, 2048, 8, 4}, {2044, 7, 7, 8}, {0, 2048, 4, 16},
        {2045, 5, 5, 2}, {6, 0, 3, 4}, {2046, 2046, 6, 8},
    };
    for (const zub_header& test : cases) {
        bytes stream = header_bytes(test.width, test.height, test.block_size, test.colours);
        stream.insert(stream.end(), {1, 2, 3});  // records do not matter
        // Filled with -1 so that a field the call fails to store is noticed even where the
        // expected value is 0.
        zub_header header{-1, -1, -1, -1};
        EXPECT_EQ(zub_read_header(stream.data(), stream.size(), &header), ZUB_OK) << test.width << "x" << test.height;
        EXPECT_EQ(header.width, test.width);
        EXPECT_EQ(header.height, test.height);
        EXPECT_EQ(header.block_size, test.block_size);
        EXPECT_EQ(header.colours, test.colours);
    }
}

// One zub_decode call of a 12 x 8 stream into memory filled with one byte, valid until a case
// changes it.
struct decode_call {
    // Filled by the constructor, since the source picture it is coded from is needed only there.
    bytes stream;
    // 12 x 8 is the 13 x 9 source cut down to whole blocks of 4, the size the stream's header
    // carries and the picture must match.
    memory_picture memory = blank_memory(12, 8, {}, 0x3C);
    zub_picture picture = memory.view();
    bool picture_null = false;
    bool stream_null = false;
    int threads = 1;

    // Codes the source with x = 4 and y = 8. The stream owns its bytes, so the source may go away
    // afterwards.
    decode_call() {
        memory_picture source = to_memory(zub_test::noisy_picture(13, 9, 5), {});
        stream = encoded(source, 4, 8);
    }
    // Without an argument the call passes a null info, which is allowed; the short stream test
    // passes a real one to look at its fields.
    int run(zub_decode_info* info = nullptr) {
        return zub_decode(stream_null ? nullptr : stream.data(), stream.size(), picture_null ? nullptr : &picture, threads, info);
    }
    // Compares the whole buffer with the fill byte, so a change to any byte of it counts as
    // painting, not only one inside the pixels.
    bool untouched() const { return memory.bytes == bytes(memory.bytes.size(), 0x3C); }
};

// Unlike the encoder's cases, these carry a status, because a fault in the header is reported
// differently from a fault in the arguments.
struct decode_case {
    const char* name;
    std::function<void(decode_call&)> change;
    int status;
};

// A refused call paints nothing.
TEST(ApiDecodeArguments, EveryArgumentOutOfRangeIsRefused) {
    decode_call valid;
    ASSERT_EQ(valid.run(), ZUB_OK);
    // Shows that a successful decode does change the buffer, without which the untouched() checks
    // below could not fail.
    ASSERT_FALSE(valid.untouched());
    const decode_case cases[] = {
        {"stream NULL", [](decode_call& c) { c.stream_null = true; }, ZUB_BAD_ARGUMENT},
        {"picture NULL", [](decode_call& c) { c.picture_null = true; }, ZUB_BAD_ARGUMENT},
        {"pixels NULL", [](decode_call& c) { c.picture.pixels = nullptr; }, ZUB_BAD_ARGUMENT},
        {"width one more", [](decode_call& c) { c.picture.width = 13; }, ZUB_BAD_ARGUMENT},
        {"width one less", [](decode_call& c) { c.picture.width = 11; }, ZUB_BAD_ARGUMENT},
        {"width a block less", [](decode_call& c) { c.picture.width = 8; }, ZUB_BAD_ARGUMENT},
        {"width 0", [](decode_call& c) { c.picture.width = 0; }, ZUB_BAD_ARGUMENT},
        {"height one more", [](decode_call& c) { c.picture.height = 9; }, ZUB_BAD_ARGUMENT},
        {"height a block less", [](decode_call& c) { c.picture.height = 4; }, ZUB_BAD_ARGUMENT},
        {"height 0", [](decode_call& c) { c.picture.height = 0; }, ZUB_BAD_ARGUMENT},
        {"width and height swapped", [](decode_call& c) {
             // 8 x 12 has the same 96 pixels as 12 x 8, so a comparison of total sizes would let
             // it through; width and height have to be compared separately.
             c.picture.width = 8;
             c.picture.height = 12;
         }, ZUB_BAD_ARGUMENT},
        {"stride one byte too small", [](decode_call& c) { c.picture.stride = 3 * 12 - 1; }, ZUB_BAD_ARGUMENT},
        {"stride one byte too small, top-down RGB", [](decode_call& c) {
             // A row of 12 pixels takes 36 bytes, so 35 is one short whatever the row order or
             // colour order.
             c.picture.stride = 3 * 12 - 1;
             c.picture.flags = ZUB_TOP_DOWN | ZUB_RGB;
         }, ZUB_BAD_ARGUMENT},
        {"stride 0", [](decode_call& c) { c.picture.stride = 0; }, ZUB_BAD_ARGUMENT},
        {"flags 4", [](decode_call& c) { c.picture.flags = 4; }, ZUB_BAD_ARGUMENT},
        {"flags top bit", [](decode_call& c) { c.picture.flags = 0x80000000u; }, ZUB_BAD_ARGUMENT},
        {"threads -1", [](decode_call& c) { c.threads = -1; }, ZUB_BAD_ARGUMENT},
        {"block size 9 in the header", [](decode_call& c) { c.stream[4] = 9; }, ZUB_BAD_HEADER},
        {"colours 3 in the header", [](decode_call& c) { c.stream[5] = 3; }, ZUB_BAD_HEADER},
        {"W not a multiple of x", [](decode_call& c) { c.stream[0] = 13; }, ZUB_BAD_HEADER},
        {"H over 2048", [](decode_call& c) {
             // 0x0804 is 2052, a multiple of the block size 4, so only the limit is broken. The
             // picture is still 8 high and no longer matches either, yet ZUB_BAD_HEADER is
             // expected: the header is judged before the picture is compared with it.
             c.stream[2] = 0x04;
             c.stream[3] = 0x08;
         }, ZUB_BAD_HEADER},
    };
    for (const decode_case& test : cases) {
        decode_call call;
        test.change(call);
        EXPECT_EQ(call.run(), test.status) << test.name;
        EXPECT_TRUE(call.untouched()) << test.name;
    }
}

TEST(ApiDecodeArguments, UnderSixBytesIsAShortStreamThatPaintsNothingAndZeroesInfo) {
    for (std::size_t size = 0; size < 6; ++size) {
        decode_call call;
        // Shrinking a vector keeps its storage, so even at size 0 the pointer passed is not null
        // and the call is tested as a short stream rather than as a null argument.
        call.stream.resize(size);
        // Nonzero on entry, so the zeros checked below must have been stored by the call.
        zub_decode_info info{7, 7, 7};
        EXPECT_EQ(call.run(&info), ZUB_SHORT_STREAM) << size;
        EXPECT_EQ(info.complete, 0) << size;
        EXPECT_EQ(info.blocks_read, 0) << size;
        EXPECT_EQ(info.trailing_bytes, 0u) << size;
        EXPECT_TRUE(call.untouched()) << size;
        EXPECT_EQ(call.run(nullptr), ZUB_SHORT_STREAM) << size;
    }
}

TEST(ApiStreamSizeMax, IsTheBoundOfEveryLayout) {
    // 6 + (W / x) (H / x) (P + 3 min(y, x x)), P = ceil(x x b / 8), worked out by hand.
    const struct {
        // W / x and H / x round down, and b is the number of bits that tell y colours apart, so it
        // follows y even if a block has fewer pixels. For 5 x 5 with x = 2 and y = 16: 2 * 2
        // blocks, P = ceil(4 * 4 / 8) = 2, colours 3 * min(16, 4) = 12, in all 6 + 4 * 14 = 62.
        int width, height, x, y;
        std::size_t bound;
    } cases[] = {
        {0, 0, 2, 2, 6},
        {1, 1, 2, 2, 6},
        {1, 2048, 2, 16, 6},
        {2, 2, 2, 2, 13},
        {3, 2, 2, 2, 13},
        {7, 5, 3, 4, 36},                // 2 blocks of 3 + 12
        {5, 5, 2, 16, 62},               // 4 colours at most in 4 pixels: 4 blocks of 2 + 12
        {4, 4, 2, 8, 62},                // 4 blocks of 2 + 12
        {6, 6, 3, 16, 134},              // 9 colours at most: 4 blocks of 5 + 27
        {64, 64, 8, 2, 902},             // 64 blocks of 8 + 6
        {9, 2048, 4, 2, 8198},           // 1024 blocks of 2 + 6
        {2048, 7, 7, 16, 21322},         // 292 blocks of 25 + 48
        {2047, 2048, 5, 4, 3178345},     // 409 * 409 blocks of 7 + 12
        {2048, 2048, 8, 16, 5242886},    // 65536 blocks of 32 + 48
        {2048, 2048, 3, 8, 13023478},    // 682 * 682 blocks of 4 + 24
        {2048, 2048, 2, 16, 14680070},   // 1024 * 1024 blocks of 2 + 12
    };
    for (const auto& test : cases) {
        EXPECT_EQ(zub_stream_size_max(test.width, test.height, test.x, test.y), test.bound)
            << test.width << "x" << test.height << " x=" << test.x << " y=" << test.y;
    }
}

// 0 can stand for bad arguments because a valid layout never gives less than the 6 header bytes.
// Sizes from 0 to 2048 are valid here, even when they are not multiples of x.
TEST(ApiStreamSizeMax, IsZeroOutOfRange) {
    const struct {
        int width, height, x, y;
    } cases[] = {
        {-1, 8, 2, 2}, {2049, 8, 2, 2}, {8, -1, 2, 2}, {8, 2049, 2, 2}, {INT_MIN, 8, 2, 2}, {8, INT_MAX, 2, 2},
        {8, 8, 1, 2}, {8, 8, 9, 2}, {8, 8, 0, 2}, {8, 8, 2, 0}, {8, 8, 2, 1}, {8, 8, 2, 3}, {8, 8, 2, 32},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(zub_stream_size_max(test.width, test.height, test.x, test.y), 0u)
            << test.width << "x" << test.height << " x=" << test.x << " y=" << test.y;
    }
}

// Blocks whose pixels are all of different colours take the most colours a block can have: the
// stream is then exactly the bound, and a byte less is too little room.
TEST(ApiStreamSizeMax, IsReachedByBlocksOfAllDistinctColours) {
    // Sizes with leftover columns and rows are included. 33 x 17 with x = 2 and y = 4 has 16 * 8 =
    // 128 blocks of 1 + 12 bytes, so the bound is 6 + 128 * 13 = 1670.
    const struct {
        int width, height, x, y;
    } cases[] = {{64, 32, 2, 16}, {33, 17, 2, 4}, {30, 21, 3, 16}, {20, 12, 4, 16}, {16, 16, 8, 16}, {35, 14, 7, 8}};
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::Message() << test.width << "x" << test.height << " x=" << test.x << " y=" << test.y);
        memory_picture memory = to_memory(zub_test::distinct_picture(test.width, test.height), {});
        const zub_picture view = memory.view();
        const std::size_t bound = zub_stream_size_max(test.width, test.height, test.x, test.y);
        bytes stream(bound);
        std::size_t size = 0;
        EXPECT_EQ(zub_encode(&view, test.x, test.y, 0, stream.data(), bound, &size), ZUB_OK);
        EXPECT_EQ(size, bound);
        // Only the capacity passed is one less; the buffer itself keeps its full length.
        EXPECT_EQ(zub_encode(&view, test.x, test.y, 0, stream.data(), bound - 1, &size), ZUB_NO_ROOM);
    }
}

TEST(ApiTexts, EveryStatusHasAText) {
    // Holds std::string copies, so texts are compared by content and two statuses sharing one
    // wording would leave fewer than five entries.
    std::set<std::string> texts;
    for (int status : {ZUB_OK, ZUB_BAD_ARGUMENT, ZUB_BAD_HEADER, ZUB_SHORT_STREAM, ZUB_NO_ROOM}) {
        const char* text = zub_status_text(status);
        ASSERT_NE(text, nullptr) << status;
        EXPECT_GT(std::strlen(text), 0u) << status;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), 5u);
    // Values that are no status still get a text, so a caller can print the result without a null
    // check, but it must differ from the five real ones.
    for (int status : {-1, 5, INT_MAX}) {
        ASSERT_NE(zub_status_text(status), nullptr) << status;
        EXPECT_EQ(texts.count(zub_status_text(status)), 0u) << status;
    }
}

// EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
TEST(ApiTexts, VersionIsTheProjects) { EXPECT_STREQ(zub_version(), ZUB_PROJECT_VERSION); }

}  // namespace
