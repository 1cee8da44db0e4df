// zub_encode against the zub program: the stream of a picture in memory, in any layout and with any
// thread count, is byte for byte the file zub writes for a TGA file of the same pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/api/memory_picture.h"
#include "tests/support/program_runner.h"
#include "zub.h"

namespace {

using zub_test::memory_layout;
using zub_test::memory_picture;
using zub_test::picture;
using bytes = std::vector<std::uint8_t>;

// Codes the picture in every layout with 1, 2 and all threads and compares with what zub wrote.
void expect_program_stream(const zub_test::scratch_folder& folder, const picture& image, int x, int y) {
    SCOPED_TRACE(testing::Message() << image.width << "x" << image.height << " x=" << x << " y=" << y);
    const bytes expected = zub_test::coded_stream(ZUB_BINARY, folder.path, image, x, y);
    ASSERT_GE(expected.size(), 6u) << "zub failed";
    if (image.width < x || image.height < x) {
        EXPECT_EQ(expected.size(), 6u);
    }
    const std::size_t capacity = zub_stream_size_max(image.width, image.height, x, y);
    ASSERT_GE(capacity, expected.size());
    for (const memory_layout& layout : zub_test::all_layouts) {
        memory_picture memory = zub_test::to_memory(image, layout);
        const bytes before = memory.bytes;
        const zub_picture view = memory.view();
        for (int threads : {1, 2, 0}) {
            SCOPED_TRACE(testing::Message() << describe(layout) << ", threads " << threads);
            bytes stream(capacity);
            std::size_t size = 0;
            ASSERT_EQ(zub_encode(&view, x, y, threads, stream.data(), stream.size(), &size), ZUB_OK);
            stream.resize(size);
            EXPECT_TRUE(stream == expected) << "stream of " << size << " bytes, zub wrote " << expected.size();
        }
        EXPECT_TRUE(memory.bytes == before) << "the picture was changed";
    }
}

TEST(ApiEncode, EqualsTheZubProgramForEveryBlockSizeAndColourCount) {
    const zub_test::scratch_folder folder;
    // Sides that are multiples of no block size but 1, so that columns and rows are dropped.
    const picture image = zub_test::noisy_picture(61, 43, 7);
    for (int x = 2; x <= 8; ++x) {
        for (int y : {2, 4, 8, 16}) expect_program_stream(folder, image, x, y);
    }
}

TEST(ApiEncode, EqualsTheZubProgramOnOddSizes) {
    const zub_test::scratch_folder folder;
    const struct {
        picture image;
        int x, y;
    } cases[] = {
        {zub_test::noisy_picture(7, 5, 1), 2, 4},
        {zub_test::noisy_picture(7, 5, 1), 3, 16},
        {zub_test::noisy_picture(7, 5, 1), 5, 2},
        {zub_test::noisy_picture(333, 211, 2), 2, 16},
        {zub_test::noisy_picture(333, 211, 2), 4, 8},
        {zub_test::random_picture(333, 211, 20, 3), 7, 2},
        {zub_test::noisy_picture(1, 50, 4), 2, 2},    // narrower than any block: W = 0
        {zub_test::noisy_picture(50, 1, 5), 3, 4},    // lower than any block: H = 0
        {zub_test::noisy_picture(5, 40, 6), 6, 8},    // narrower than the block, not than others
        {zub_test::noisy_picture(40, 7, 7), 8, 16},
        {zub_test::noisy_picture(2048, 10, 8), 2, 16},
        {zub_test::noisy_picture(2048, 10, 8), 3, 8},
        {zub_test::noisy_picture(2048, 17, 9), 7, 16},
        {zub_test::random_picture(2048, 8, 30, 10), 8, 4},
        {zub_test::noisy_picture(9, 2048, 11), 4, 8},
    };
    for (const auto& test : cases) expect_program_stream(folder, test.image, test.x, test.y);
}


// On several threads the records of the bands coded wait in a room of their own, each band's place
// sized for the most its blocks can take. Blocks of all different colours across the widest rows
// take exactly that, and with this many bands the room is used over and over: the stream must be
// the one-thread stream all the same.
TEST(ApiEncode, BandsOfTheLargestRecordsComeBackWholeOnSeveralThreads) {
    memory_picture memory = zub_test::to_memory(zub_test::distinct_picture(2048, 816), {});
    const zub_picture view = memory.view();
    for (int x = 2; x <= 8; ++x) {
        SCOPED_TRACE(testing::Message() << "x=" << x);
        const std::size_t capacity = zub_stream_size_max(view.width, view.height, x, 16);
        bytes one(capacity), several(capacity);
        std::size_t one_size = 0, several_size = 0;
        ASSERT_EQ(zub_encode(&view, x, 16, 1, one.data(), capacity, &one_size), ZUB_OK);
        ASSERT_EQ(zub_encode(&view, x, 16, 4, several.data(), capacity, &several_size), ZUB_OK);
        EXPECT_EQ(one_size, capacity);  // every block with all the colours it may have
        ASSERT_EQ(several_size, one_size);
        EXPECT_TRUE(std::equal(one.begin(), one.begin() + static_cast<long>(one_size), several.begin()));
    }
}

}  // namespace
