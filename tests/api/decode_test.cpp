// zub_decode against the unzub program: a stream, whole, cut anywhere, damaged or followed by other
// bytes, paints the picture unzub writes, in any layout and with any thread count; and the info
// tells what a walk of the stream record by record finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/api/memory_picture.h"
#include "tests/support/program_runner.h"
#include "tests/support/stream_walk.h"
#include "zub.h"

namespace {

using zub_test::memory_layout;
using zub_test::memory_picture;
using zub_test::picture;
using bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t filler = 0xC3;

struct unzub_run {
    bool written = false;
    picture image;
};

unzub_run run_unzub(const zub_test::scratch_folder& folder, const bytes& stream) {
    zub_test::write_file(folder.path / "CUT.ZUB", stream);
    const zub_test::run_result run = zub_test::run_program(UNZUB_BINARY, {"CUT.ZUB"}, {.directory = folder.path.string()});
    unzub_run result;
    if (run.exit_status == 0) {
        result.written = true;
        result.image = zub_test::tga_picture(zub_test::read_file(folder.path / "CUT.TGA"));
    }
    std::filesystem::remove(folder.path / "CUT.ZUB");
    std::filesystem::remove(folder.path / "CUT.TGA");
    return result;
}

std::string first_difference(const picture& got, const picture& expected) {
    if (got.width != expected.width || got.height != expected.height) return "sizes differ";
    for (std::size_t i = 0; i < got.pixels.size(); ++i) {
        if (got.pixels[i] != expected.pixels[i]) {
            return "first at row " + std::to_string(static_cast<int>(i) / got.width) + " column " +
                   std::to_string(static_cast<int>(i) % got.width);
        }
    }
    return "";
}

// Decodes the stream in every layout with 1, 2 and all threads, and compares the picture with
// unzub's and the info with the walk's.
void expect_unzub_picture(const zub_test::scratch_folder& folder, const bytes& stream) {
    SCOPED_TRACE(testing::Message() << "stream of " << stream.size() << " bytes");
    const zub_test::stream_walk walk = zub_test::walk_stream(stream.data(), stream.size());
    const unzub_run unzub = run_unzub(folder, stream);
    if (stream.size() < 6) {
        EXPECT_FALSE(unzub.written);
        memory_picture memory = zub_test::blank_memory(walk.width, walk.height, {}, filler);
        const zub_picture view = memory.view();
        bytes held = {0, 0, 0, 0, 0, 0};  // not NULL even when the stream is empty
        std::copy(stream.begin(), stream.end(), held.begin());
        EXPECT_EQ(zub_decode(held.data(), stream.size(), &view, 1, nullptr), ZUB_SHORT_STREAM);
        return;
    }
    ASSERT_TRUE(unzub.written);
    ASSERT_EQ(unzub.image.width, walk.width);
    ASSERT_EQ(unzub.image.height, walk.height);
    const std::size_t trailing = walk.complete() ? stream.size() - walk.end : 0;
    for (const memory_layout& layout : zub_test::all_layouts) {
        for (int threads : {1, 2, 0}) {
            SCOPED_TRACE(testing::Message() << describe(layout) << ", threads " << threads);
            memory_picture memory = zub_test::blank_memory(walk.width, walk.height, layout, filler);
            const zub_picture view = memory.view();
            zub_decode_info info{9, 9, 9};
            ASSERT_EQ(zub_decode(stream.data(), stream.size(), &view, threads, &info), ZUB_OK);
            EXPECT_EQ(first_difference(zub_test::from_memory(memory), unzub.image), "");
            EXPECT_TRUE(padding_holds(memory, filler)) << "bytes between the rows were written";
            EXPECT_EQ(info.complete, walk.complete() ? 1 : 0);
            EXPECT_EQ(info.blocks_read, walk.whole());
            EXPECT_EQ(info.trailing_bytes, trailing);
        }
    }
    memory_picture memory = zub_test::blank_memory(walk.width, walk.height, {}, filler);
    const zub_picture view = memory.view();
    EXPECT_EQ(zub_decode(stream.data(), stream.size(), &view, 2, nullptr), ZUB_OK) << "without info";
    EXPECT_EQ(first_difference(zub_test::from_memory(memory), unzub.image), "") << "without info";
}

bytes header_bytes(int width, int height, int x, int y) {
    return {static_cast<std::uint8_t>(width & 0xFF), static_cast<std::uint8_t>(width >> 8),
            static_cast<std::uint8_t>(height & 0xFF), static_cast<std::uint8_t>(height >> 8),
            static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)};
}

bytes random_bytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    bytes out(count);
    for (std::uint8_t& byte : out) byte = static_cast<std::uint8_t>(generator() & 0xFF);
    return out;
}

// The lengths a stream is cut at: inside the header, the header alone, inside the first record's
// pattern and its colours, after it, at the end of the first band and just past it, at a record
// boundary half-way and inside the record before it, one byte short, whole, and with bytes after it.
std::set<std::size_t> cut_lengths(const zub_test::stream_walk& walk, std::size_t size) {
    std::set<std::size_t> cuts = {0, 3, 5, 6, 7, size - 1, size, size + 7};
    const std::vector<std::size_t>& ends = walk.record_ends;
    if (!ends.empty()) {
        const std::size_t band = static_cast<std::size_t>(walk.width / walk.block_size);
        cuts.insert({ends[0] - 1, ends[0], ends[band - 1], ends[band - 1] + 1, ends[ends.size() / 2], ends[ends.size() / 2] - 2});
    }
    return cuts;
}

TEST(ApiDecode, EqualsTheUnzubProgramWholeAndCut) {
    const zub_test::scratch_folder folder;
    const struct {
        picture image;
        int x, y;
    } cases[] = {
        {zub_test::noisy_picture(7, 5, 1), 2, 4},
        {zub_test::noisy_picture(333, 211, 2), 3, 16},
        {zub_test::noisy_picture(64, 48, 3), 8, 8},
        {zub_test::noisy_picture(45, 38, 4), 5, 2},
        {zub_test::random_picture(2048, 6, 20, 5), 2, 16},
        {zub_test::noisy_picture(43, 30, 6), 7, 4},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::Message() << test.image.width << "x" << test.image.height << " x=" << test.x << " y=" << test.y);
        const bytes whole = zub_test::coded_stream(ZUB_BINARY, folder.path, test.image, test.x, test.y);
        const zub_test::stream_walk walk = zub_test::walk_stream(whole.data(), whole.size());
        ASSERT_TRUE(walk.complete());
        ASSERT_EQ(walk.end, whole.size());
        const bytes tail = random_bytes(7, 1);
        for (std::size_t cut : cut_lengths(walk, whole.size())) {
            bytes stream(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(std::min(cut, whole.size())));
            if (cut > whole.size()) stream.insert(stream.end(), tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(cut - whole.size()));
            expect_unzub_picture(folder, stream);
        }
    }
}

// Records of arbitrary bytes: indices up to the largest, unused bits of the last pattern byte set,
// colours that no coder chose.
TEST(ApiDecode, EqualsTheUnzubProgramOnArbitraryRecords) {
    const zub_test::scratch_folder folder;
    const struct {
        int width, height, x, y;
    } cases[] = {{39, 30, 3, 8}, {45, 20, 5, 2}, {16, 16, 8, 16}, {20, 10, 2, 4}, {14, 14, 7, 16}, {12, 24, 6, 2}};
    unsigned seed = 1;
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::Message() << test.width << "x" << test.height << " x=" << test.x << " y=" << test.y);
        const bytes header = header_bytes(test.width, test.height, test.x, test.y);
        // As long as the longest records: complete, with the rest trailing.
        const bytes records = random_bytes(zub_stream_size_max(test.width, test.height, test.x, test.y) - 6, ++seed);
        for (std::size_t length : {records.size(), records.size() / 2, records.size() / 5}) {
            bytes stream(header.size() + length);
            std::copy(header.begin(), header.end(), stream.begin());
            std::copy_n(records.begin(), length, stream.begin() + static_cast<std::ptrdiff_t>(header.size()));
            expect_unzub_picture(folder, stream);
        }
    }
}

// A header of no blocks is the whole stream: whatever follows it is trailing; the picture, of no
// pixels, may have no memory.
TEST(ApiDecode, HeaderOfNoBlocksIsCompleteWithEverythingAfterItTrailing) {
    const zub_test::scratch_folder folder;
    const struct {
        int width, height, x;
        std::size_t after;
    } cases[] = {{0, 16, 4, 5}, {16, 0, 4, 0}, {0, 0, 2, 100}, {2044, 0, 7, 1}, {0, 2048, 8, 80}};
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::Message() << "W=" << test.width << " H=" << test.height);
        bytes stream = header_bytes(test.width, test.height, test.x, 16);
        const bytes after = random_bytes(test.after, 3);
        stream.insert(stream.end(), after.begin(), after.end());
        const zub_picture none{nullptr, test.width, test.height, 3 * static_cast<std::size_t>(test.width), 0};
        zub_decode_info info{9, 9, 9};
        EXPECT_EQ(zub_decode(stream.data(), stream.size(), &none, 1, &info), ZUB_OK);
        EXPECT_EQ(info.complete, 1);
        EXPECT_EQ(info.blocks_read, 0);
        EXPECT_EQ(info.trailing_bytes, test.after);
        expect_unzub_picture(folder, stream);
    }
}

}  // namespace
