#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "cli/screen.h"

namespace {

TEST(Progress, BarGrowsOncePerBandAndStopsAt80) {
    const struct {
        int width, rows_read, height;
        int cells;
    } cases[] = {
        {640, 8, 480, 1},      // 9/480 of 80
        {640, 16, 480, 2},     // 17/480
        {640, 480, 480, 80},   // 481/480, held at 80
        {64, 8, 8, 80},        // 9/8 of 80 is 90
        {2048, 2, 2048, 0},    // 3/2048
        {2048, 2048, 2048, 80},
        {4, 2, 4, 60},         // 3/4 exactly
        {6, 3, 6, 53},         // 4/6 of 80 is 53.3
    };
    for (const auto& test : cases) {
        EXPECT_EQ(zub::bar_cells(zub::coding_fraction_done(test.width, test.rows_read, test.height)), test.cells)
            << test.width << " " << test.rows_read << " " << test.height;
    }
}

TEST(Progress, CellsAreTruncatedAndHeld) {
    EXPECT_EQ(zub::bar_cells(0.0f), 0);
    EXPECT_EQ(zub::bar_cells(0.0124f), 0);
    EXPECT_EQ(zub::bar_cells(0.0125f), 1);
    EXPECT_EQ(zub::bar_cells(0.999f), 79);
    EXPECT_EQ(zub::bar_cells(1.0f), 80);
    EXPECT_EQ(zub::bar_cells(81.0f / 80.0f), 80);
    EXPECT_EQ(zub::bar_cells(1e9f), 80);
}

}  // namespace

namespace {

// The cells unzub's bar holds after every block of a W x H picture, and after the final advance.
struct decoding_bar {
    std::vector<int> after_band;  // cells after the last block of each band
    int after_final_advance = 0;
};

decoding_bar decode_bar(int width, int height, int x) {
    decoding_bar bar;
    int row = 0;
    int column = 0;
    int cells = 0;
    for (; row < height; row += x) {
        for (column = 0; column < width;) {
            column += x;
            const int now = zub::bar_cells(zub::decoding_fraction_done(width, row, column, x, height));
            EXPECT_GE(now, cells) << "the bar never shrinks";
            cells = now;
        }
        bar.after_band.push_back(cells);
    }
    bar.after_final_advance = zub::bar_cells(zub::decoding_fraction_done(width, row, column, x, height));
    return bar;
}

TEST(Progress, DecodingBarAtTheWorkedSizes) {
    const decoding_bar vga = decode_bar(640, 480, 8);
    ASSERT_EQ(vga.after_band.size(), 60u);
    EXPECT_EQ(vga.after_band[0], 0);  // (640 + 8) / 307200 of 80 is 0.17
    EXPECT_EQ(vga.after_band[1], 1);
    for (std::size_t band = 2; band < vga.after_band.size(); ++band) {
        const int gain = vga.after_band[band] - vga.after_band[band - 1];
        EXPECT_TRUE(gain == 1 || gain == 2) << "band " << band << " gained " << gain;
    }
    EXPECT_EQ(vga.after_band.back(), 78);
    EXPECT_EQ(vga.after_final_advance, 80);

    EXPECT_EQ(decode_bar(64, 64, 4).after_final_advance, 80);  // 4164 / 4096 of 80 is 81.3
    EXPECT_EQ(decode_bar(2048, 8, 8).after_final_advance, 80);

    const decoding_bar tiny = decode_bar(2, 2, 2);  // one band of one block: (2 + 2) / 4 at once
    EXPECT_EQ(tiny.after_band, std::vector<int>{80});
    EXPECT_EQ(tiny.after_final_advance, 80);
}

TEST(Progress, DecodingFractionIsFormedAsTheBlockAfterTheOneDone) {
    // (W r + c + x) / W / H for the block that ended at column c of the band at row r.
    EXPECT_FLOAT_EQ(zub::decoding_fraction_done(640, 0, 8, 8, 480), 16.0f / 307200.0f);
    EXPECT_FLOAT_EQ(zub::decoding_fraction_done(640, 472, 640, 8, 480), 302728.0f / 307200.0f);
    EXPECT_FLOAT_EQ(zub::decoding_fraction_done(64, 64, 64, 4, 64), 4164.0f / 4096.0f);
}

TEST(Progress, EmptyPictureCountsAsDone) {
    for (const auto& [width, height] : {std::pair{0, 0}, {0, 480}, {640, 0}}) {
        EXPECT_EQ(zub::bar_cells(zub::decoding_fraction_done(width, height, 0, 8, height)), 80) << width << "x" << height;
    }
}

}  // namespace
