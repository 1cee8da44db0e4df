#include <gtest/gtest.h>

#include "compressor/screen.h"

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
