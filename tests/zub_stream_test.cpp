// The streams zub writes, byte for byte, and its run report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "formats/pattern.h"
#include "tests/support/program_runner.h"
#include "tests/support/tga_fixture.h"

namespace {

using zub::rgb_value;
using zub_test::picture;
using zub_test::run_result;
using bytes = std::vector<std::uint8_t>;

// The tests build the expected bytes themselves, code a picture through code(), and compare the
// two. They take the pattern sizes from formats/pattern.h, so an error in those helpers could go
// unnoticed where both sides use them; the thirteen-byte test spells its pattern out by hand.
class ZubStream : public testing::Test {
protected:
    zub_test::scratch_folder folder;

    // Codes the picture as PIC.TGA and returns the stream; the run must succeed.
    bytes code(const picture& image, int x, int y, run_result* run = nullptr) {
        zub_test::write_file(folder.path / "PIC.TGA", zub_test::tga_bytes(image));
        const run_result result = zub_test::run_program(ZUB_BINARY, {"PIC.TGA", std::to_string(x), std::to_string(y)},
                                                        {.directory = folder.path.string()});
        EXPECT_EQ(result.exit_status, 0) << result.output;
        // The result is handed over only on request; the stream tests need the bytes alone, the
        // report test needs the printed text.
        if (run != nullptr) *run = result;
        return zub_test::read_file(folder.path / "PIC.ZUB");
    }
};

void append(bytes& out, const rgb_value& colour) { out.insert(out.end(), std::begin(colour.component), std::end(colour.component)); }

// Six bytes, with width and height low byte first: a width of 2046 is 0x07FE and is stored as FE
// 07. The sizes passed in must already be rounded down to the block size.
bytes header(int width, int height, int x, int y) {
    return {static_cast<std::uint8_t>(width & 0xFF), static_cast<std::uint8_t>(width >> 8),
            static_cast<std::uint8_t>(height & 0xFF), static_cast<std::uint8_t>(height >> 8),
            static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)};
}

// The stream of a picture whose blocks need no merging: each block's palette is its colours in
// order of first appearance, and every pixel points at its own colour.
bytes stream_without_merges(const picture& image, int x, int y) {
    // Integer division rounds down to whole blocks; pixels to the right of or below the last one
    // are not coded.
    const int width = image.width / x * x;
    const int height = image.height / x * x;
    const int bits = zub::bits_per_index(y);
    bytes out = header(width, height, x, y);
    for (int top = 0; top < height; top += x) {
        for (int left = 0; left < width; left += x) {
            std::vector<rgb_value> palette;
            // Starts at zero because the loop below only sets bits. Bits beyond the last pixel
            // stay zero, as the comparison expects.
            bytes pattern(static_cast<std::size_t>(zub::pattern_byte_count(x, bits)), 0);
            for (int p = 0; p < x * x; ++p) {
                // Pixels are taken row by row inside the block: with x = 3, p = 5 is row 1, column
                // 2.
                const rgb_value& pixel = image.at(top + p / x, left + p % x);
                auto found = std::find(palette.begin(), palette.end(), pixel);
                // The insertion may move the palette's storage, so the iterator it returns
                // replaces the old one before the index is taken.
                if (found == palette.end()) found = palette.insert(palette.end(), pixel);
                const int index = static_cast<int>(found - palette.begin());
                // The lowest bit of an index comes first, and bytes fill from bit 0 upwards. With
                // two bits a pixel, index 2 at p = 3 leaves bit 6 clear and sets bit 7 of the
                // first byte.
                for (int bit = 0; bit < bits; ++bit) {
                    const int q = p * bits + bit;
                    if ((index >> bit) & 1) pattern[static_cast<std::size_t>(q / 8)] |= static_cast<std::uint8_t>(1 << (q % 8));
                }
            }
            out.insert(out.end(), pattern.begin(), pattern.end());
            // Only the colours in use are written, without filling up to y, so the length of a
            // record depends on its pattern.
            for (const rgb_value& colour : palette) append(out, colour);
        }
    }
    return out;
}

TEST_F(ZubStream, ThreeByTwoSourceGivesTheThirteenByteStream) {
    const rgb_value a{{10, 20, 30}}, b{{40, 50, 60}}, dropped{{7, 7, 7}};
    const picture image{3, 2, {a, b, dropped, a, a, dropped}};
    bytes expected = header(2, 2, 2, 2);
    // The kept pixels are a b over a a, with indices 0 1 0 0. Only the second pixel sets a bit,
    // which gives 0x02, and the stream is 6 + 1 + 3 + 3 = 13 bytes long.
    expected.push_back(0x02);
    append(expected, a);
    append(expected, b);
    EXPECT_EQ(code(image, 2, 2), expected);
}

TEST_F(ZubStream, BlocksWithinTheColourCountAreCodedExactlyForEveryBlockSize) {
    for (int x = 2; x <= 8; ++x) {
        for (int y : {2, 4, 8, 16}) {
            // Sizes that are not multiples of x, so rows and columns are dropped.
            const int width = 3 * x + 1 + (x % 3);
            const int height = 2 * x + x / 2;
            // With no more than y colours in the whole picture, no block can need a merge, which
            // stream_without_merges relies on. The last argument differs for each pair of x and y.
            const picture image = zub_test::random_picture(width, height, std::min(y, x * x), static_cast<unsigned>(x * 100 + y));
            SCOPED_TRACE(testing::Message() << "x=" << x << " y=" << y << " " << width << "x" << height);
            EXPECT_EQ(code(image, x, y), stream_without_merges(image, x, y));
        }
    }
}

TEST_F(ZubStream, CodedSizesAreRoundedDownToTheBlockSize) {
    // A side shorter than the block is rounded down to 0; such a picture is not refused but gives
    // a header without records. Elsewhere the largest multiple counts: 2048 / 7 is 292, and 292 *
    // 7 = 2044.
    const struct {
        int width, height, x;
        int coded_width, coded_height;
    } cases[] = {
        {7, 9, 8, 0, 8}, {9, 7, 8, 8, 0}, {5, 10, 2, 4, 10}, {2048, 5, 3, 2046, 3}, {2048, 5, 5, 2045, 5},
        {2048, 7, 7, 2044, 7}, {2048, 6, 6, 2046, 6},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::Message() << test.width << "x" << test.height << " x=" << test.x);
        const bytes stream = code(zub_test::random_picture(test.width, test.height, 1, 1), test.x, 2);
        ASSERT_GE(stream.size(), 6u);
        EXPECT_EQ(bytes(stream.begin(), stream.begin() + 6), header(test.coded_width, test.coded_height, test.x, 2));
        // One colour: every record is its zero pattern and the colour.
        const std::size_t blocks = static_cast<std::size_t>(test.coded_width / test.x) * static_cast<std::size_t>(test.coded_height / test.x);
        // For 5 x 10 with x = 2 there are 2 * 5 = 10 blocks of 1 + 3 bytes, so the stream has 46
        // bytes.
        EXPECT_EQ(stream.size(), 6 + blocks * static_cast<std::size_t>(zub::pattern_byte_count(test.x, 1) + 3));
    }
}

// The first component is the pixel's number, so the colours differ from one another up to 256
// pixels; beyond that the numbers wrap round.
picture distinct_picture(int width, int height) {
    picture image{width, height, {}};
    for (int i = 0; i < width * height; ++i) {
        image.pixels.push_back({{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(2 * i), static_cast<std::uint8_t>(3 * i)}});
    }
    return image;
}

std::string report_line(const std::string& left, const std::string& right) {
    std::string line = left;
    // Pads the left part so that the right one starts in column 40. A left part longer than 39
    // characters would be cut.
    line.resize(39, ' ');
    return line + right + "\n";
}

TEST_F(ZubStream, ReportShowsSizesAndPercentage) {
    // The source counts as 18 header bytes plus three a pixel, dropped pixels included. First
    // case: 36 bytes become 13, and 100 - 36.11 = 63.89. Second: 18 + 96 = 114 against 6 + 8 * 14
    // = 118, so the percentage is negative. Third: no block fits, and 6 of 207 bytes remain.
    const struct {
        picture image;
        int x, y;
        std::string report;
    } cases[] = {
        {picture{3, 2, {{{10, 20, 30}}, {{40, 50, 60}}, {{7, 7, 7}}, {{10, 20, 30}}, {{10, 20, 30}}, {{7, 7, 7}}}}, 2, 2,
         report_line("  Original file size: 3 x 2", "36 bytes") + report_line("Compressed file size: 2 x 2", "13 bytes") +
             "\nPercent compressed: 63.89\n"},
        // Eight 2x2 blocks of four colours each take more room than the pixels did.
        {distinct_picture(8, 4), 2, 16,
         report_line("  Original file size: 8 x 4", "114 bytes") + report_line("Compressed file size: 8 x 4", "118 bytes") +
             "\nPercent compressed: -3.51\n"},
        {zub_test::random_picture(7, 9, 3, 2), 8, 4,
         report_line("  Original file size: 7 x 9", "207 bytes") + report_line("Compressed file size: 0 x 8", "6 bytes") +
             "\nPercent compressed: 97.10\n"},
    };
    for (const auto& test : cases) {
        run_result run;
        code(test.image, test.x, test.y, &run);
        // Without this a shorter output would make the subtraction below wrap round. Only the end
        // is compared, because the title and the bar come before the report.
        ASSERT_GE(run.output.size(), test.report.size());
        EXPECT_EQ(run.output.substr(run.output.size() - test.report.size()), test.report) << run.output;
    }
}

}  // namespace

namespace {

TEST_F(ZubStream, WithoutATerminalTheDisplayIsPlainText) {
    // The coded 2 x 2 block holds four different colours while y = 2 allows two, so this run has
    // to merge. 6 + 1 + 2 * 3 gives the 13 bytes in the report.
    zub_test::write_file(folder.path / "PIC.TGA", zub_test::tga_bytes(distinct_picture(3, 2)));
    const run_result run = zub_test::run_program(ZUB_BINARY, {"PIC.TGA", "2", "2"}, {.directory = folder.path.string(), .environment = {"LC_ALL=C"}});
    EXPECT_EQ(run.exit_status, 0);
    const std::string expected =
        "\nZUB 1.10   NOW COMPRESSING ! ! !\n\n"
        "0                  25                  50                  75                100\n" +
        std::string(80, '#') + "\n" + report_line("  Original file size: 3 x 2", "36 bytes") +
        report_line("Compressed file size: 2 x 2", "13 bytes") + "\nPercent compressed: 63.89\n";
    // The whole output is compared: the C locale gives the bar of # signs, and no escape sequence
    // may appear.
    EXPECT_EQ(run.output, expected);
}

}  // namespace
