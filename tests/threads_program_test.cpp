// Both programs code and decode bands on worker threads. Whatever ZUB_THREADS says, the files and
// everything printed must be exactly those of the one-thread program, failures included.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/tga_fixture.h"

namespace {

using zub_test::run_result;
using bytes = std::vector<std::uint8_t>;

// The one-thread program first; then thread counts below, at and far above the bands in flight,
// and settings that are not a usable count (these mean: all cores).
const std::vector<std::string> thread_settings = {"1", "2", "3", "7", "64", "1000", "0", "-2", "four", ""};

class Threads : public testing::Test {
protected:
    zub_test::scratch_folder folder;

    run_result run(const char* binary, const std::vector<std::string>& arguments, const std::string& threads,
                   long file_size_limit = -1) {
        return zub_test::run_program(binary, arguments,
                                     {.directory = folder.path.string(),
                                      .file_size_limit = file_size_limit,
                                      .environment = {"ZUB_THREADS=" + threads}});
    }
    bytes file(const std::string& name) { return zub_test::read_file(folder.path / name); }
    void put(const std::string& name, const bytes& contents) { zub_test::write_file(folder.path / name, contents); }
};

TEST_F(Threads, ZubWritesTheSameStreamAndTextWithAnyThreadCount) {
    // Sizes that leave pixels and rows over, many bands and few, and a single band.
    const struct {
        int width, height, x, y;
    } cases[] = {{203, 131, 3, 4}, {64, 250, 2, 16}, {130, 64, 8, 2}, {2048, 8, 8, 16}, {37, 5, 5, 8}};
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::Message() << test.width << "x" << test.height << " x=" << test.x << " y=" << test.y);
        put("PIC.TGA", zub_test::tga_bytes(zub_test::random_picture(test.width, test.height, 12, test.width + test.x)));
        const std::vector<std::string> arguments = {"PIC.TGA", std::to_string(test.x), std::to_string(test.y)};
        const run_result one = run(ZUB_BINARY, arguments, "1");
        ASSERT_EQ(one.exit_status, 0) << one.output;
        const bytes expected = file("PIC.ZUB");
        for (const std::string& threads : thread_settings) {
            const run_result result = run(ZUB_BINARY, arguments, threads);
            EXPECT_EQ(result.exit_status, 0) << "ZUB_THREADS=" << threads;
            EXPECT_EQ(result.output, one.output) << "ZUB_THREADS=" << threads;
            EXPECT_TRUE(file("PIC.ZUB") == expected) << "ZUB_THREADS=" << threads;
        }
    }
}

TEST_F(Threads, UnzubWritesTheSamePictureAndTextWithAnyThreadCount) {
    const bytes whole = zub_test::coded_stream(ZUB_BINARY, folder.path, zub_test::random_picture(301, 96, 40, 9), 4, 8);
    // The whole stream, and streams cut inside the first band, inside a later record and after
    // the header alone: missing blocks repeat the bytes read last.
    for (const std::size_t cut : {whole.size(), std::size_t{6}, std::size_t{400}, whole.size() / 2 + 3}) {
        SCOPED_TRACE(testing::Message() << "first " << cut << " bytes");
        put("PIC.ZUB", bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
        const run_result one = run(UNZUB_BINARY, {"PIC.ZUB"}, "1");
        ASSERT_EQ(one.exit_status, 0) << one.output;
        const bytes expected = file("PIC.TGA");
        for (const std::string& threads : thread_settings) {
            const run_result result = run(UNZUB_BINARY, {"PIC.ZUB"}, threads);
            EXPECT_EQ(result.exit_status, 0) << "ZUB_THREADS=" << threads;
            EXPECT_EQ(result.output, one.output) << "ZUB_THREADS=" << threads;
            EXPECT_TRUE(file("PIC.TGA") == expected) << "ZUB_THREADS=" << threads;
        }
    }
}

// A run-length file (raw packets of up to 128 pixels) whose data stops part of the way through.
bytes cut_run_length_file(const zub_test::picture& image, double share) {
    bytes file = zub_test::tga_bytes(image);
    const bytes pixels(file.begin() + 18, file.end());
    file.resize(18);
    file[2] = 10;
    const std::size_t count = pixels.size() / 3;
    for (std::size_t first = 0; first < count; first += 128) {
        const std::size_t length = std::min<std::size_t>(128, count - first);
        file.push_back(static_cast<std::uint8_t>(length - 1));
        file.insert(file.end(), pixels.begin() + static_cast<std::ptrdiff_t>(first * 3),
                    pixels.begin() + static_cast<std::ptrdiff_t>((first + length) * 3));
    }
    file.resize(18 + static_cast<std::size_t>(static_cast<double>(file.size() - 18) * share));
    return file;
}

TEST_F(Threads, InputEndingMidRunShowsTheBandsBeforeItWithAnyThreadCount) {
    // The bands read before the one found short are still shown on the bar before the message,
    // however many of them were still being coded when the read failed.
    put("PIC.TGA", cut_run_length_file(zub_test::random_picture(200, 200, 30, 6), 0.6));
    const run_result one = run(ZUB_BINARY, {"PIC.TGA", "4", "16"}, "1");
    ASSERT_EQ(one.exit_status, 1);
    ASSERT_TRUE(one.output.ends_with("\nUnable to read 'PIC.TGA': the file ends before its pixel data.\n\n\n")) << one.output;
    ASSERT_NE(one.output.find("\xE2\x96\x92"), std::string::npos) << "no bar cell before the message: " << one.output;
    for (const std::string& threads : thread_settings) {
        const run_result result = run(ZUB_BINARY, {"PIC.TGA", "4", "16"}, threads);
        EXPECT_EQ(result.exit_status, 1) << "ZUB_THREADS=" << threads;
        EXPECT_EQ(result.output, one.output) << "ZUB_THREADS=" << threads;
        EXPECT_EQ(zub_test::folder_contents(folder.path), std::vector<std::string>{"PIC.TGA"});
    }
}

TEST_F(Threads, AFailedWriteIsReportedTheSameWayWithAnyThreadCount) {
    // The file size limit stops the writes part of the way: the message, no partial file, and the
    // earlier file kept, however many workers were writing.
    put("PIC.TGA", zub_test::tga_bytes(zub_test::random_picture(256, 256, 200, 4)));
    const bytes stream = zub_test::coded_stream(ZUB_BINARY, folder.path, zub_test::random_picture(256, 256, 200, 4), 4, 16);
    for (const char* threads : {"1", "2", "8", ""}) {  // "": all cores
        SCOPED_TRACE(std::string("ZUB_THREADS=") + threads);
        put("PIC.ZUB", {1, 2, 3});
        const run_result coding = run(ZUB_BINARY, {"PIC.TGA", "4", "16"}, threads, 20000);
        EXPECT_EQ(coding.exit_status, 1) << "signal " << coding.signal;
        EXPECT_TRUE(coding.output.ends_with("\nUnable to write 'PIC.ZUB': File too large.\n\n\n")) << coding.output;
        EXPECT_EQ(file("PIC.ZUB"), (bytes{1, 2, 3}));

        put("PIC.ZUB", stream);
        put("PIC.TGA", {4, 5, 6});
        const run_result decoding = run(UNZUB_BINARY, {"PIC.ZUB"}, threads, 50000);
        EXPECT_EQ(decoding.exit_status, 1) << "signal " << decoding.signal;
        EXPECT_TRUE(decoding.output.ends_with("\nUnable to write 'PIC.TGA': File too large.\n\n\n")) << decoding.output;
        EXPECT_EQ(file("PIC.TGA"), (bytes{4, 5, 6}));
        EXPECT_EQ(zub_test::folder_contents(folder.path), (std::vector<std::string>{"PIC.TGA", "PIC.ZUB"}));
        put("PIC.TGA", zub_test::tga_bytes(zub_test::random_picture(256, 256, 200, 4)));
    }
}

}  // namespace
