// The unzub program run as a user runs it: its command line, its refusals, its files, and the
// pictures it makes of whole and cut streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "formats/pattern.h"
#include "tests/support/program_runner.h"
#include "tests/support/tga_fixture.h"

namespace {

using zub_test::picture;
using zub_test::run_result;
using bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Frames a refusal as the program prints it: one empty line before the text and two after. Tests
// compare it with the whole output when nothing is printed earlier, and with the end of the output
// when the title may already be on the screen.
std::string message(const std::string& line) { return "\n" + line + "\n\n\n"; }

const std::string usage_text = "\nUsage: 'unzub filename'\n\n   filename = file to be unzubbed\n\n\n";
const std::string scale_line = "0                  25                  50                  75                100";
// Built from scale_line, so it must stay below it: objects in one source file are initialised in
// the order they are defined.
const std::string plain_title = "\nUNZUB 1.10   NOW DECOMPRESSING ! ! !\n\n" + scale_line + "\n";
const std::string full_bar(80, '#');  // the bar's cells outside a UTF-8 locale

// The 3x2 picture of two colours coded with x = 2, y = 2: index array 0, 1, 0, 0.
const bytes example_stream = {0x02, 0x00, 0x02, 0x00, 0x02, 0x02, 0x02, 0xA0, 0xA1, 0xA2, 0xB0, 0xB1, 0xB2};
// The 18-byte header gives width 2 and height 2, low byte first, and 24 bits a pixel; the third
// column of the 3x2 source is gone because x is 2. Indices 0, 1, 0, 0 pick A, B, A, A from the two
// stored colours, so 4 pixels of 3 bytes bring the file to 30 bytes.
const bytes example_picture = {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02,
                               0x00, 0x18, 0x00, 0xA0, 0xA1, 0xA2, 0xB0, 0xB1, 0xB2, 0xA0, 0xA1, 0xA2, 0xA0, 0xA1, 0xA2};

// GoogleTest builds a new fixture object for each test, so files put in the folder by one test are
// not seen by another. Within one test they stay, and loops over cases must overwrite or remove
// them.
class UnzubProgram : public testing::Test {
protected:
    zub_test::scratch_folder folder;

    // The C locale is fixed here because full_bar expects '#' cells. A test that needs another
    // locale has to call run_program itself.
    run_result unzub(const std::vector<std::string>& arguments, long file_size_limit = -1) {
        return zub_test::run_program(UNZUB_BINARY, arguments,
                                     {.directory = folder.path.string(), .file_size_limit = file_size_limit, .environment = {"LC_ALL=C"}});
    }
    void put(const std::string& name, const bytes& data) { zub_test::write_file(folder.path / name, data); }
    bytes get(const std::string& name) { return zub_test::read_file(folder.path / name); }
    std::vector<std::string> files() { return zub_test::folder_contents(folder.path); }
    // Makes the input with the real zub program, so tests that use it depend on both programs. The
    // check is EXPECT, not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    bytes stream_of(const picture& image, int x, int y) {
        bytes stream = zub_test::coded_stream(ZUB_BINARY, folder.path, image, x, y);
        EXPECT_FALSE(stream.empty());
        return stream;
    }
    // Decodes the stream as PIC.ZUB and returns PIC.TGA.
    bytes decode(const bytes& stream) {
        put("PIC.ZUB", stream);
        const run_result result = unzub({"PIC.ZUB"});
        EXPECT_EQ(result.exit_status, 0) << result.output;
        bytes decoded = get("PIC.TGA");
        // Removes the result so that a later call whose run writes nothing cannot pick up the
        // picture of an earlier one.
        fs::remove(folder.path / "PIC.TGA");
        return decoded;
    }
};

// The TGA file unzub should write for the picture's top-left width x height pixels.
bytes expected_tga(const picture& image, int width, int height) {
    // Sizes are stored low byte first: 2048 is 0x0800 and becomes 00 08.
    bytes out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(width & 0xFF), static_cast<std::uint8_t>(width >> 8),
                 static_cast<std::uint8_t>(height & 0xFF), static_cast<std::uint8_t>(height >> 8), 24, 0};
    // Row 0 goes out first. Pixels to the right of width or below height are left out, so the
    // caller passes the coded size, which must not exceed the picture.
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const auto& pixel = image.at(row, column).component;
            out.insert(out.end(), pixel, pixel + 3);
        }
    }
    return out;
}

TEST_F(UnzubProgram, WrongArgumentCountGivesUsageAndTouchesNothing) {
    put("PIC.ZUB", example_stream);
    // Only the first element spells out its type; the list takes its element type from it, which
    // lets the second be plain braces. The two cases are no argument and one too many.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"PIC.ZUB", "PIC.ZUB"}}) {
        const run_result result = unzub(arguments);
        EXPECT_EQ(result.output, usage_text) << arguments.size() << " arguments";
        EXPECT_EQ(result.exit_status, 1);
    }
    // A stream that could be decoded is in the folder, so a PIC.TGA here would mean that decoding
    // began despite the wrong count.
    EXPECT_EQ(files(), std::vector<std::string>{"PIC.ZUB"});
}

TEST_F(UnzubProgram, MissingInputIsNamedUpperCased) {
    fs::create_directory(folder.path / "dir.zub");
    const struct {
        std::string argument, output;
    } cases[] = {
        {"pic.zub", message("Unable to open 'PIC.ZUB' for input.")},
        {"sub/pic.zub", message("Unable to open 'sub/PIC.ZUB' for input.")},
        {"dir.zub", message("Unable to open 'DIR.ZUB' for input.")},  // a folder is not a stream
    };
    // The message upper-cases only the last path component, so "sub/" stays as typed. The final
    // folder check shows that the name on disk is not changed.
    for (const auto& test : cases) {
        const run_result result = unzub({test.argument});
        EXPECT_EQ(result.output, test.output) << test.argument;
        EXPECT_EQ(result.exit_status, 1) << test.argument;
    }
    EXPECT_EQ(files(), std::vector<std::string>{"dir.zub"});
}

TEST_F(UnzubProgram, WorkedExampleGivesThe30ByteTgaAndThePlainDisplay) {
    put("PIC.ZUB", example_stream);
    const run_result result = unzub({"PIC.ZUB"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(get("PIC.TGA"), example_picture);
    // One block fills the bar at once; the final advance adds nothing.
    EXPECT_EQ(result.output, plain_title + full_bar + "\n");
    EXPECT_EQ(get("PIC.ZUB"), example_stream);
}

TEST_F(UnzubProgram, BarEndsWithEightyCellsAtTheWorkedSizes) {
    // These give 4800, 256 and 256 blocks. 4800 is exactly 60 blocks a cell, but 256 is 3.2 a
    // cell, so the bar must reach eighty without a whole number of blocks for each cell. The last
    // size has all its blocks in a single band.
    for (const auto& [width, height, x] : {std::tuple{640, 480, 8}, {64, 64, 4}, {2048, 8, 8}}) {
        put("PIC.ZUB", stream_of(zub_test::random_picture(width, height, 4, 9), x, 4));
        const run_result result = unzub({"PIC.ZUB"});
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.output, plain_title + full_bar + "\n") << width << "x" << height << " x=" << x;
    }
}

TEST_F(UnzubProgram, OutputNameComesFromTheLastPathComponent) {
    fs::create_directories(folder.path / "img.zub");
    // With its four-character extension the name has 204 characters, both for the input and for
    // the output.
    const std::string long_name(200, 'n');
    const struct {
        std::string stored, argument, output;
    } cases[] = {
        {"PIC.ZUB", "pic.zub", "PIC.TGA"},            // opened under the upper-cased name
        {"low.zub", "low.zub", "LOW.TGA"},            // opened as typed
        {"A.ZUB.OLD", "a.zub.old", "A.TGA"},          // what follows the first .ZUB is dropped
        {"B.ZUB.ZUB", "B.ZUB.ZUB", "B.TGA"},
        {"img.zub/pic.zub", "img.zub/pic.zub", "img.zub/PIC.TGA"},  // folders stay as typed, never searched
        {"C:\\IMG.ZUB\\PIC.ZUB", "C:\\IMG.ZUB\\PIC.ZUB", "C:\\IMG.TGA"},  // one component here: the first .ZUB counts
        {"PLAIN", "plain", "PLAIN.TGA"},              // no .ZUB: .TGA is added
        {"C.TGA", "c.tga", "C.TGA.TGA"},              // never the input's own name
        {long_name + ".zub", long_name + ".zub", std::string(200, 'N') + ".TGA"},
    };
    for (const auto& test : cases) {
        put(test.stored, example_stream);
        const run_result result = unzub({test.argument});
        EXPECT_EQ(result.exit_status, 0) << test.argument << ": " << result.output;
        EXPECT_EQ(get(test.output), example_picture) << test.argument;
        EXPECT_EQ(get(test.stored), example_stream) << test.argument;
        // Both files go before the next case, so no case can pass on a file left by another, and
        // the last check finds only the folder made at the start. Anything written under an
        // unexpected name would show up there.
        fs::remove(folder.path / test.stored);
        fs::remove(folder.path / test.output);
    }
    EXPECT_EQ(files(), std::vector<std::string>{"img.zub"});
}

// A name in a message must not move the cursor or start an escape sequence on the terminal, in any
// locale, in the messages before the screen and after it.
TEST_F(UnzubProgram, ControlCharactersInNamesShowAsQuestionMarks) {
    // Width, height and y are acceptable, but x = 9 is not, so the file opens and the refusal
    // comes from its header. This brings the name into the later message too.
    put("b\tad.zub", {2, 0, 2, 0, 9, 2});
    const std::string forged = "x\rFAKE\n\x9b" "31m.zub";
    const struct {
        const char* locale;
        std::string argument, output;
    } cases[] = {
        {"C.UTF-8", forged, message("Unable to open 'X?FAKE??31M.ZUB' for input.")},
        {"C", forged, message("Unable to open 'X?FAKE??31M.ZUB' for input.")},
        {"C.UTF-8", "b\tad.zub", message("Unable to read 'B?AD.ZUB': its header is not that of a ZUB stream.")},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::Message() << test.locale << " " << testing::PrintToString(test.argument));
        // Calls run_program directly because the fixture's unzub always sets LC_ALL=C.
        const run_result result = zub_test::run_program(UNZUB_BINARY, {test.argument},
                                                        {.directory = folder.path.string(), .environment = {std::string("LC_ALL=") + test.locale}});
        EXPECT_TRUE(result.output.ends_with(test.output)) << result.output;
        // The newline is not in this set because the message's own frame uses it; a newline inside
        // the name is caught by the comparison above.
        EXPECT_EQ(result.output.find_first_of("\r\t\x9b"), std::string::npos) << result.output;
        EXPECT_EQ(result.exit_status, 1);
    }
}

TEST_F(UnzubProgram, RoundTripGivesBackEveryPictureOfAtMostYColoursABlock) {
    for (int x = 2; x <= 8; ++x) {
        for (const int y : {2, 4, 8, 16}) {
            // Sizes that are not multiples of x: the last columns and rows are dropped.
            const int width = 4 * x + x / 2 + 1;
            // For x = 4 the picture is 19x15 and is coded as 16x12. For x = 2 it is 10x7: the
            // width divides evenly and only one row is dropped.
            const int height = 3 * x + x - 1;
            // Limiting the colours of the whole picture to y keeps every block within y as well,
            // which an exact round trip needs. The last argument differs for each pair of x and y.
            const picture image = zub_test::random_picture(width, height, std::min(y, 9), static_cast<unsigned>(x * 100 + y));
            // Integer division rounds down before the multiplication: 19 / 4 * 4 is 16.
            const int coded_width = width / x * x;
            const int coded_height = height / x * x;
            EXPECT_EQ(decode(stream_of(image, x, y)), expected_tga(image, coded_width, coded_height)) << "x=" << x << " y=" << y;
        }
    }
    // 2048 is the largest width the header checks below let through, and the first here whose high
    // byte is not zero. The picture is one band of 256 blocks.
    const picture wide = zub_test::random_picture(2048, 8, 16, 7);
    EXPECT_EQ(decode(stream_of(wide, 8, 16)), expected_tga(wide, 2048, 8));
}

// Offsets in a stream at which each block record starts, and the offset of its end.
std::vector<std::size_t> record_offsets(const bytes& stream) {
    // Walks a whole stream from its six-byte header on. Records differ in length, so each must be
    // unpacked to find the next. The result has one entry more than there are blocks, and entry n
    // is also the length of a stream cut after n blocks.
    const int width = stream[0] | stream[1] << 8;
    const int height = stream[2] | stream[3] << 8;
    const int x = stream[4];
    const int bits = zub::bits_per_index(stream[5]);
    const int pattern_bytes = zub::pattern_byte_count(x, bits);
    std::vector<std::size_t> offsets;
    std::size_t at = 6;
    for (int block = 0; block < width / x * (height / x); ++block) {
        offsets.push_back(at);
        // Room for the largest block, 8x8 indices.
        std::uint8_t indices[64];
        int colours = 0;
        zub::unpack_pattern(x, bits, stream.data() + at, indices, colours);
        // A record is its pattern followed by three bytes for each colour the pattern uses. In
        // example_stream that is 1 + 3 * 2 = 7, so the end is at 6 + 7 = 13.
        at += static_cast<std::size_t>(pattern_bytes + 3 * colours);
    }
    offsets.push_back(at);
    return offsets;
}

// The decoded picture (TGA bytes) with every block from number `from` on replaced by block `copy`.
bytes with_blocks_copied(const bytes& tga, int width, int height, int x, int copy, int from) {
    bytes out = tga;
    const int per_band = width / x;
    // Offset of a pixel's first byte, past the 18-byte header. The width must be the decoded one,
    // a multiple of x, or rows and blocks would not line up.
    auto pixel = [&](int row, int column) { return 18 + static_cast<std::size_t>(row * width + column) * 3; };
    for (int block = from; block < per_band * (height / x); ++block) {
        for (int i = 0; i < x; ++i) {
            for (int j = 0; j < x; ++j) {
                // Block numbers run along a band, then down. With 6 blocks a band and x = 4, block
                // 11 lies in band 1 at place 5, so its top left pixel is row 4, column 20.
                const std::size_t source = pixel(copy / per_band * x + i, copy % per_band * x + j);
                const std::size_t target = pixel(block / per_band * x + i, block % per_band * x + j);
                std::copy_n(tga.begin() + static_cast<std::ptrdiff_t>(source), 3, out.begin() + static_cast<std::ptrdiff_t>(target));
            }
        }
    }
    return out;
}

TEST_F(UnzubProgram, CutStreamRepeatsTheLastBlockPresent) {
    constexpr int width = 24, height = 16, x = 4;  // 6 blocks a band, 4 bands
    const bytes stream = stream_of(zub_test::random_picture(width, height, 12, 3), x, 4);
    const std::vector<std::size_t> offsets = record_offsets(stream);
    // Checks that the walk ends exactly at the end of the stream before its offsets are used to
    // cut it.
    ASSERT_EQ(offsets.back(), stream.size());
    // The reference is unzub's own picture of the whole stream, not the source picture: y = 4 may
    // not hold all the colours of a block, and only the repeating is tested here.
    const bytes whole = decode(stream);
    ASSERT_EQ(whole.size(), 18u + width * height * 3);

    const struct {
        const char* what;
        std::size_t length;
        int copy, from;  // blocks from `from` on repeat block `copy`
    } cases[] = {
        {"after the first block", offsets[1], 0, 1},
        {"after the first band", offsets[6], 5, 6},  // as a key press leaves it
        {"after two bands", offsets[12], 11, 12},
    };
    for (const auto& test : cases) {
        const bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(test.length));
        EXPECT_EQ(decode(cut), with_blocks_copied(whole, width, height, x, test.copy, test.from)) << test.what;
    }
}

TEST_F(UnzubProgram, StreamWithNoBlocksGivesTheHeaderAloneAndAFullBar) {
    // Both sizes zero, then only the width, then only the height.
    for (const bytes& stream : {bytes{0, 0, 0, 0, 8, 2}, bytes{0, 0, 16, 0, 8, 2}, bytes{16, 0, 0, 0, 8, 16}}) {
        put("PIC.ZUB", stream);
        const run_result result = unzub({"PIC.ZUB"});
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.output, plain_title + full_bar + "\n");
        const bytes picture = get("PIC.TGA");
        ASSERT_EQ(picture.size(), 18u);
        // TGA bytes 12 to 15 and the first four stream bytes both hold width and height low byte
        // first, so they can be compared directly.
        EXPECT_EQ(std::vector<std::uint8_t>(picture.begin() + 12, picture.begin() + 16),
                  std::vector<std::uint8_t>(stream.begin(), stream.begin() + 4));
    }
    // A header with blocks but none of their bytes: the full size, every pixel black.
    const bytes black = decode({4, 0, 2, 0, 2, 16});
    ASSERT_EQ(black.size(), 18u + 4 * 2 * 3);
    EXPECT_TRUE(std::all_of(black.begin() + 18, black.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(UnzubProgram, DamagedHeaderIsRefusedAndNothingIsWritten) {
    const std::string not_a_stream = message("Unable to read 'PIC.ZUB': its header is not that of a ZUB stream.");
    const std::string too_short = message("Unable to read 'PIC.ZUB': the file ends before its stream header.");
    // The bad headers are chosen so that one rule refuses each. 2050 is even and so divides by x =
    // 2, leaving only the size limit; 9x9 divides by x = 9, leaving only the range of x. Five
    // bytes is one short of a header.
    const struct {
        const char* what;
        bytes stream;
        std::string output;
    } cases[] = {
        {"empty", {}, too_short},
        {"5 bytes", {2, 0, 2, 0, 2}, too_short},
        {"x = 0", {2, 0, 2, 0, 0, 2}, not_a_stream},
        {"x = 1", {2, 0, 2, 0, 1, 2}, not_a_stream},
        {"x = 9", {9, 0, 9, 0, 9, 2}, not_a_stream},
        {"y = 3", {2, 0, 2, 0, 2, 3}, not_a_stream},
        {"y = 32", {2, 0, 2, 0, 2, 32}, not_a_stream},
        {"W = 2050", {0x02, 0x08, 2, 0, 2, 2}, not_a_stream},
        {"H = 2050", {2, 0, 0x02, 0x08, 2, 2}, not_a_stream},
        {"W = -2", {0xFE, 0xFF, 2, 0, 2, 2}, not_a_stream},
        {"H = -8", {8, 0, 0xF8, 0xFF, 8, 2}, not_a_stream},
        {"W not a multiple of x", {6, 0, 4, 0, 4, 2}, not_a_stream},
        {"H not a multiple of x", {4, 0, 6, 0, 4, 2}, not_a_stream},
    };
    const bytes earlier = {1, 2, 3};
    for (const auto& test : cases) {
        put("PIC.ZUB", test.stream);
        // Put back for each case, so that a refusal which emptied or replaced the earlier picture
        // would be seen.
        put("PIC.TGA", earlier);
        const run_result result = unzub({"PIC.ZUB"});
        EXPECT_EQ(result.exit_status, 1) << test.what;
        EXPECT_TRUE(result.output.ends_with(test.output)) << test.what << ": " << result.output;
        EXPECT_EQ(get("PIC.TGA"), earlier) << test.what;
        EXPECT_EQ(files(), (std::vector<std::string>{"PIC.TGA", "PIC.ZUB"})) << test.what;
    }
}

TEST_F(UnzubProgram, OutputThatCannotBeMadeIsReported) {
    put("PIC.ZUB", example_stream);
    fs::create_directory(folder.path / "PIC.TGA");
    const run_result folder_in_the_way = unzub({"PIC.ZUB"});
    EXPECT_EQ(folder_in_the_way.exit_status, 1);
    EXPECT_TRUE(folder_in_the_way.output.ends_with(message("Unable to open 'PIC.TGA' for output."))) << folder_in_the_way.output;
    // Nothing may be written inside the folder that has the output's name.
    EXPECT_TRUE(fs::is_empty(folder.path / "PIC.TGA"));
    fs::remove(folder.path / "PIC.TGA");

    // A disk that fills up: the 640x480 picture does not fit in 100 KB.
    put("BIG.ZUB", stream_of(zub_test::random_picture(640, 480, 4, 5), 8, 4));
    const bytes earlier = {1, 2, 3};
    put("BIG.TGA", earlier);
    // The picture needs 640 * 480 * 3 + 18 = 921618 bytes, so the limit is met part of the way
    // through. A size limit stands in for the full disk, which is why the message says File too
    // large.
    const run_result full_disk = unzub({"BIG.ZUB"}, 100'000);
    EXPECT_EQ(full_disk.exit_status, 1);
    EXPECT_TRUE(full_disk.output.ends_with(message("Unable to write 'BIG.TGA': File too large."))) << full_disk.output;
    // The earlier picture must survive a failure that comes after writing has begun, not only a
    // refusal before it.
    EXPECT_EQ(get("BIG.TGA"), earlier);
    EXPECT_EQ(files(), (std::vector<std::string>{"BIG.TGA", "BIG.ZUB", "PIC.ZUB"})) << "no temporary file is left";
}

}  // namespace
