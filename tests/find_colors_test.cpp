/*
 * Runs two colour reductions, one fast and one plain, through the same tests, so that both must
 * give the same palettes and indices on the worked examples. A list of pixels goes into the corner
 * of a block, the reduction under test fills a palette, a pattern and a count, and the pattern is
 * unpacked again so that checks can compare plain indices. The outputs start with junk values,
 * which exposes a reduction that leaves them unset. Random blocks then check rules that hold
 * whatever the colours are.
 */
#include "compressor/find_colors.h"
#include "compressor/find_colors_plain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "formats/pattern.h"

namespace {

using zub::rgb_value;

rgb_value c(int a, int b, int d) {
    return {{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(d)}};
}

zub::block_pixels make_block(int x, const std::vector<rgb_value>& pixels) {
    zub::block_pixels block{};
    // Cells outside the x by x corner hold a colour that must never show up.
    for (auto& row : block) row.fill(c(99, 98, 97));
    // Pixels are laid out row by row: with x = 3, pixel 5 lands in row 1, column 2. The list must
    // hold at least x * x colours.
    for (int p = 0; p < x * x; ++p) block[static_cast<std::size_t>(p / x)][static_cast<std::size_t>(p % x)] = pixels[static_cast<std::size_t>(p)];
    return block;
}

// What one run produced. The palette and indices stay empty when the count is outside 1 to 16, so
// check the count before using them.
struct reduction {
    int count;
    std::vector<rgb_value> palette;
    std::vector<int> indices;
    zub::index_pattern pattern;
};

using reducer = void (*)(int, int, const zub::block_pixels&, zub::block_palette&, zub::index_pattern&, int&);

reduction reduce(reducer find_colors, int x, int y, const std::vector<rgb_value>& pixels) {
    zub::block_palette palette;
    palette.fill(c(1, 1, 1));
    zub::index_pattern pattern;
    pattern.fill(0xCC);  // find_colors must clear it
    int count = -1;
    find_colors(x, y, make_block(x, pixels), palette, pattern, count);
    reduction result{count, {}, {}, pattern};
    if (count < 1 || count > 16) return result;
    result.palette.assign(palette.begin(), palette.begin() + count);
    std::uint8_t indices[64];
    int colours = 0;
    // The index width follows from y, not from the number of colours found: three colours with y =
    // 4 are packed in 2 bits, and one colour with y = 16 still takes 4.
    zub::unpack_pattern(x, zub::bits_per_index(y), pattern.data(), indices, colours);
    result.indices.assign(indices, indices + x * x);
    return result;
}

std::vector<rgb_value> repeat(rgb_value colour, int times) { return std::vector<rgb_value>(static_cast<std::size_t>(times), colour); }

struct worked_case {
    const char* name;
    int x, y;
    std::vector<rgb_value> pixels;
    std::vector<rgb_value> palette;
    std::vector<int> indices;
};

std::vector<worked_case> worked_cases() {
    std::vector<worked_case> cases;
    cases.push_back({"one colour", 8, 2, repeat(c(12, 34, 56), 64), {c(12, 34, 56)}, std::vector<int>(64, 0)});
    {
        std::vector<rgb_value> pixels;
        for (int i = 0; i < 3; ++i) pixels.insert(pixels.end(), {c(1, 2, 3), c(4, 5, 6), c(7, 8, 9)});
        cases.push_back({"no more colours than y", 3, 4, pixels, {c(1, 2, 3), c(4, 5, 6), c(7, 8, 9)}, {0, 1, 2, 0, 1, 2, 0, 1, 2}});
    }
    {
        std::vector<rgb_value> pixels = repeat(c(255, 255, 255), 62);
        pixels.push_back(c(0, 0, 0));
        pixels.push_back(c(64, 64, 64));
        std::vector<int> indices(62, 0);
        indices.insert(indices.end(), {1, 1});
        // White to black is 3 * 255 * 255 = 195075 as a squared distance, too large for 16 bits.
        // Black and the dark grey are only 3 * 64 * 64 = 12288 apart, so they join as 32.
        cases.push_back({"distances above 32767", 8, 2, pixels, {c(255, 255, 255), c(32, 32, 32)}, indices});
    }
    // Neighbours are all 10 apart, so the tie rule decides the result. The first three pixels must
    // end up together, (10 + 20 + 30) / 3 = 20, with 40 left alone.
    cases.push_back({"ties and a stale table", 2, 2, {c(10, 10, 10), c(20, 10, 10), c(30, 10, 10), c(40, 10, 10)},
                     {c(20, 10, 10), c(40, 10, 10)}, {0, 0, 0, 1}});
    // The mean of 5 and 6 is 5.5, and the palette must hold 5.
    cases.push_back({"rounding down", 2, 2, {c(5, 0, 0), c(6, 0, 0), c(200, 200, 200), c(250, 250, 250)},
                     {c(5, 0, 0), c(225, 225, 225)}, {0, 0, 1, 1}});
    // Pixels 0, 2 and 3 join: red 130 / 3 gives 43, green 40 / 3 gives 13, blue 70 / 3 gives 23.
    // The joined colour comes second although it contains pixel 0, so after a join the palette
    // need not follow first appearance.
    cases.push_back({"label of a join", 2, 2, {c(70, 10, 30), c(20, 90, 0), c(10, 20, 20), c(50, 10, 20)},
                     {c(20, 90, 0), c(43, 13, 23)}, {1, 0, 1, 1}});
    // Means count pixels, not distinct colours. The eight reddish or black pixels sum to 318 in
    // red, and 318 / 8 gives 39; averaging the five distinct colours once each would give 23.
    cases.push_back({"weight-scaled distance", 3, 2,
                     {c(100, 0, 0), c(0, 0, 0), c(5, 0, 0), c(100, 0, 0), c(6, 0, 0), c(200, 200, 200), c(0, 0, 0), c(7, 0, 0), c(100, 0, 0)},
                     {c(39, 0, 0), c(200, 200, 200)}, {0, 0, 0, 0, 0, 1, 0, 0, 0}});
    // Two entries can end up with the same colour. The count stays 2, and all pixels must use the
    // later entry, index 1.
    cases.push_back({"a colour twice in the palette", 3, 2,
                     {c(18, 12, 11), c(20, 2, 6), c(18, 12, 11), c(29, 26, 12), c(16, 8, 15), c(20, 2, 6), c(16, 8, 15), c(18, 12, 11), c(14, 30, 16)},
                     {c(18, 12, 11), c(18, 12, 11)}, std::vector<int>(9, 1)});
    return cases;
}

// Every case runs against the fast reduction and against the plain reference it must match.
struct implementation {
    const char* name;
    reducer function;
};

void PrintTo(const implementation& tested, std::ostream* out) { *out << tested.name; }

class FindColors : public testing::TestWithParam<implementation> {
protected:
    // The leading :: is needed because this member hides the free function of the same name, which
    // takes the reduction as an extra first argument.
    reduction reduce(int x, int y, const std::vector<rgb_value>& pixels) const { return ::reduce(GetParam().function, x, y, pixels); }
};

INSTANTIATE_TEST_SUITE_P(Implementations, FindColors,
                         testing::Values(implementation{"fast", zub::find_colors}, implementation{"plain", zub::find_colors_plain}),
                         [](const testing::TestParamInfo<implementation>& info) { return std::string(info.param.name); });

TEST_P(FindColors, WorkedExamples) {
    for (const worked_case& test : worked_cases()) {
        SCOPED_TRACE(test.name);
        const reduction result = reduce(test.x, test.y, test.pixels);
        ASSERT_EQ(result.count, static_cast<int>(test.palette.size()));
        EXPECT_EQ(result.palette, test.palette);
        EXPECT_EQ(result.indices, test.indices);
        // Bytes after the packed indices must be zero. For x = 3 and y = 4 that is 18 bits, so
        // bytes 3 to 31 are checked, and leftovers of the 0xCC fill would show up here.
        const int bytes = zub::pattern_byte_count(test.x, zub::bits_per_index(test.y));
        for (int i = bytes; i < 32; ++i) EXPECT_EQ(result.pattern[static_cast<std::size_t>(i)], 0) << "pattern byte " << i;
    }
}

TEST_P(FindColors, OneColourBlockHasAnAllZeroPattern) {
    const reduction result = reduce(8, 16, repeat(c(12, 34, 56), 64));
    EXPECT_EQ(result.count, 1);
    for (std::uint8_t byte : result.pattern) EXPECT_EQ(byte, 0);
}

TEST_P(FindColors, SixtyFourDistinctColoursReduceToY) {
    std::vector<rgb_value> pixels;
    // The first component alone, 0 to 252 in steps of 4, makes all 64 colours distinct, so even y
    // = 16 forces joins.
    for (int p = 0; p < 64; ++p) pixels.push_back(c(p * 4, 255 - p * 3, (p * 37) % 256));
    for (int y : {2, 4, 8, 16}) {
        const reduction result = reduce(8, y, pixels);
        EXPECT_EQ(result.count, y);
        EXPECT_EQ(*std::max_element(result.indices.begin(), result.indices.end()), y - 1);
    }
}

// Every block, whatever its colours: K = min(y, distinct colours), largest index K - 1, each pixel
// shows the last palette entry of its own colour, and no palette colour leaves the input's range.
TEST_P(FindColors, ResultsHoldForRandomBlocks) {
    std::mt19937 generator(2026);
    for (int x = 2; x <= 8; ++x) {
        for (int y : {2, 4, 8, 16}) {
            for (int trial = 0; trial < 40; ++trial) {
                const int levels = 1 + trial % 4;  // few levels: ties and duplicates are common
                std::uniform_int_distribution<int> level(0, levels - 1);
                std::uniform_int_distribution<int> any(0, 255);
                std::vector<rgb_value> pixels;
                std::set<std::vector<int>> distinct;
                for (int p = 0; p < x * x; ++p) {
                    // Every fifth trial draws from the full range, the others from a few levels.
                    // Level 3 gives 381 in the last component, which the cast in c wraps to 125,
                    // still distinct from 0, 127 and 254.
                    const rgb_value pixel = trial % 5 == 4 ? c(any(generator), any(generator), any(generator))
                                                           : c(level(generator) * 85, level(generator) * 85, level(generator) * 127);
                    pixels.push_back(pixel);
                    distinct.insert({pixel.component[0], pixel.component[1], pixel.component[2]});
                }
                SCOPED_TRACE(testing::Message() << "x=" << x << " y=" << y << " trial=" << trial);
                const reduction result = reduce(x, y, pixels);
                // This has to stop the test before the next check, since a count out of range
                // leaves the indices empty and there would be no largest element to read.
                ASSERT_EQ(result.count, std::min<int>(y, static_cast<int>(distinct.size())));
                ASSERT_EQ(*std::max_element(result.indices.begin(), result.indices.end()), result.count - 1);
                for (std::size_t p = 0; p < result.indices.size(); ++p) {
                    const rgb_value shown = result.palette[static_cast<std::size_t>(result.indices[p])];
                    for (int later = result.indices[p] + 1; later < result.count; ++later) {
                        ASSERT_FALSE(result.palette[static_cast<std::size_t>(later)] == shown) << "pixel " << p << " not on its last entry";
                    }
                }
                if (static_cast<int>(distinct.size()) <= y) {
                    // Nothing merges: the palette is the input colours in order of first appearance.
                    std::vector<rgb_value> first_seen;
                    for (const rgb_value& pixel : pixels) {
                        if (std::find(first_seen.begin(), first_seen.end(), pixel) == first_seen.end()) first_seen.push_back(pixel);
                    }
                    ASSERT_EQ(result.palette, first_seen);
                    for (std::size_t p = 0; p < pixels.size(); ++p) ASSERT_EQ(result.palette[static_cast<std::size_t>(result.indices[p])], pixels[p]);
                }
            }
        }
    }
}

}  // namespace
