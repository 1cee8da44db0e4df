// The fast colour reduction against the plain reference on many generated blocks of every x and y:
// the count, the whole palette array and all 32 pattern bytes must be identical. Each kind of block
// aims at a place where a shortcut could part from the reference: ties between pairs, repeated
// colours and their weights, merged colours that equal another cluster's, distances above 32767.
// Every kind runs on both builds of the tree, the narrow one and the wide one, the latter where the
// processor runs it. Where python3 with skimage and Pillow was found at configure time, blocks and
// bands of a photograph (tools/make_photo.py) are compared as well, through every path.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "compressor/band_coder.h"
#include "compressor/find_colors.h"
#include "compressor/find_colors_plain.h"
#include "compressor/find_colors_width.h"
#include "formats/pattern.h"
#include "formats/zub_stream.h"

namespace zub {
void PrintTo(lane_width width, std::ostream* out) { *out << (width == lane_width::wide ? "wide" : "narrow"); }
}  // namespace zub

namespace {

using zub::rgb_value;

rgb_value c(int a, int b, int d) {
    return {{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(d)}};
}

int clamp_component(int value) { return std::clamp(value, 0, 255); }

using pixel_list = std::vector<rgb_value>;
using generator = pixel_list (*)(std::mt19937&, int x);

int uniform(std::mt19937& random, int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

// Components on a few levels an equal step apart: equal distances between many different pairs.
pixel_list few_levels(std::mt19937& random, int x) {
    const int n = x * x;
    const int levels = uniform(random, 2, 4);
    const int step = 255 / (levels - 1);
    pixel_list pixels;
    for (int p = 0; p < n; ++p) {
        pixels.push_back(c(uniform(random, 0, levels - 1) * step, uniform(random, 0, levels - 1) * step,
                           uniform(random, 0, levels - 1) * step));
    }
    return pixels;
}

// A handful of random colours, each repeated a random number of times: weights from 1 to most of the block.
pixel_list repeated_colours(std::mt19937& random, int x) {
    const int n = x * x;
    pixel_list colours(static_cast<std::size_t>(uniform(random, 2, 20)));
    for (rgb_value& colour : colours) colour = c(uniform(random, 0, 255), uniform(random, 0, 255), uniform(random, 0, 255));
    // Skewed choice, so some colours own many pixels.
    pixel_list pixels;
    for (int p = 0; p < n; ++p) {
        const int pick = uniform(random, 0, static_cast<int>(colours.size()) - 1);
        pixels.push_back(colours[static_cast<std::size_t>(uniform(random, 0, pick))]);
    }
    return pixels;
}

pixel_list one_colour(std::mt19937& random, int x) {
    const int n = x * x;
    return pixel_list(static_cast<std::size_t>(n), c(uniform(random, 0, 255), uniform(random, 0, 255), uniform(random, 0, 255)));
}

// Every pixel a different colour (64 of them in an 8 by 8 block): the most merge passes.
pixel_list all_distinct(std::mt19937& random, int x) {
    const int n = x * x;
    std::set<std::array<int, 3>> seen;
    pixel_list pixels;
    while (static_cast<int>(pixels.size()) < n) {
        const std::array<int, 3> colour{uniform(random, 0, 255), uniform(random, 0, 255), uniform(random, 0, 255)};
        if (seen.insert(colour).second) pixels.push_back(c(colour[0], colour[1], colour[2]));
    }
    return pixels;
}

// A smooth gradient with a little noise, as in a photograph: mostly distinct, close colours.
pixel_list photo_like(std::mt19937& random, int x) {
    const int noise = uniform(random, 0, 4);
    std::array<int, 3> base{}, across{}, down{};
    for (int k = 0; k < 3; ++k) {
        base[static_cast<std::size_t>(k)] = uniform(random, 0, 255);
        across[static_cast<std::size_t>(k)] = uniform(random, -6, 6);
        down[static_cast<std::size_t>(k)] = uniform(random, -6, 6);
    }
    pixel_list pixels;
    for (int r = 0; r < x; ++r) {
        for (int col = 0; col < x; ++col) {
            int v[3];
            for (std::size_t k = 0; k < 3; ++k) v[k] = clamp_component(base[k] + across[k] * col + down[k] * r + uniform(random, -noise, noise));
            pixels.push_back(c(v[0], v[1], v[2]));
        }
    }
    return pixels;
}

// Colours on one line an equal step apart, in shuffled pixel order, some repeated: chains of equal
// distances where the order of (i, j) among ties decides which clusters join first.
pixel_list equal_steps(std::mt19937& random, int x) {
    const int n = x * x;
    const int steps = uniform(random, 3, std::min(n, 12));
    const int step = uniform(random, 1, 255 / (steps - 1));
    const int axis = uniform(random, 1, 7);  // which components follow the line
    pixel_list pixels;
    for (int p = 0; p < n; ++p) {
        const int v = uniform(random, 0, steps - 1) * step;
        pixels.push_back(c(axis & 1 ? v : 0, axis & 2 ? v : 0, axis & 4 ? v : 0));
    }
    return pixels;
}

// Colours symmetric about a few centres (centre - d, centre, centre + d): joining the two outer ones
// of a centre gives the centre's own colour, so the palette often holds one colour twice.
pixel_list symmetric_pairs(std::mt19937& random, int x) {
    const int n = x * x;
    const int centres = uniform(random, 1, 4);
    std::vector<std::array<int, 3>> centre(static_cast<std::size_t>(centres));
    for (auto& colour : centre) {
        for (int& component : colour) component = uniform(random, 20, 235);
    }
    pixel_list pixels;
    for (int p = 0; p < n; ++p) {
        const auto& colour = centre[static_cast<std::size_t>(uniform(random, 0, centres - 1))];
        const int side = uniform(random, -1, 1);
        const int d = uniform(random, 1, 3) * 4;
        pixels.push_back(c(colour[0] + side * d, colour[1] + side * d / 2, colour[2] - side * d));
    }
    return pixels;
}

// One colour on nearly every pixel and a few others: weight-scaled distances above 32767 beside small ones.
pixel_list heavy_colour(std::mt19937& random, int x) {
    const int n = x * x;
    const rgb_value heavy = c(uniform(random, 128, 255), uniform(random, 128, 255), uniform(random, 128, 255));
    pixel_list pixels(static_cast<std::size_t>(n), heavy);
    const int others = uniform(random, 1, std::max(1, n / 8));
    for (int k = 0; k < others; ++k) {
        pixels[static_cast<std::size_t>(uniform(random, 0, n - 1))] = c(uniform(random, 0, 90), uniform(random, 0, 90), uniform(random, 0, 90));
    }
    return pixels;
}

// An exact number of distinct colours, chosen among the counts where the reduction changes its way:
// up to y colours need no join (y and y + 1 for every y), and larger blocks keep up to 32 colours in
// lanes and more in a table of their own. Colours on a few levels, so that ties are common too.
pixel_list counted_colours(std::mt19937& random, int x) {
    const int n = x * x;
    static constexpr int counts[] = {1, 2, 3, 4, 5, 8, 9, 16, 17, 31, 32, 33, 34, 64};
    std::vector<int> possible;
    for (int count : counts) {
        if (count <= n) possible.push_back(count);
    }
    const int m = possible[static_cast<std::size_t>(uniform(random, 0, static_cast<int>(possible.size()) - 1))];
    const int step = uniform(random, 0, 1) == 0 ? 51 : 1;  // few levels (ties) or close colours
    std::set<std::array<int, 3>> seen;
    pixel_list colours;
    while (static_cast<int>(colours.size()) < m) {
        const std::array<int, 3> colour{uniform(random, 0, 255 / step) * step, uniform(random, 0, 255 / step) * step,
                                        uniform(random, 0, 255 / step) * step};
        if (seen.insert(colour).second) colours.push_back(c(colour[0], colour[1], colour[2]));
    }
    // Every colour on at least one pixel, at a random place.
    pixel_list pixels;
    for (int p = 0; p < n; ++p) pixels.push_back(colours[static_cast<std::size_t>(p < m ? p : uniform(random, 0, m - 1))]);
    std::shuffle(pixels.begin(), pixels.end(), random);
    return pixels;
}

struct block_kind {
    const char* name;
    generator make;
    int blocks_per_size;  // for every x and y
};

void PrintTo(const block_kind& kind, std::ostream* out) { *out << kind.name; }

class FindColorsDifferential : public testing::TestWithParam<std::tuple<block_kind, zub::lane_width>> {};

// Both reductions start from the same garbage in their outputs, so writing too much or too little shows.
struct result {
    int count = -7;
    zub::block_palette palette;
    zub::index_pattern pattern;
    result() {
        palette.fill(c(1, 2, 3));
        pattern.fill(0xCC);
    }
};

bool palette_repeats_a_colour(const result& r) {
    for (int i = 0; i < r.count; ++i) {
        for (int j = i + 1; j < r.count; ++j) {
            if (r.palette[static_cast<std::size_t>(i)] == r.palette[static_cast<std::size_t>(j)]) return true;
        }
    }
    return false;
}

TEST_P(FindColorsDifferential, MatchesThePlainReduction) {
    const block_kind& kind = std::get<0>(GetParam());
    const zub::lane_width width = std::get<1>(GetParam());
    if (width == zub::lane_width::wide && !zub::wide_lanes_supported()) GTEST_SKIP() << "the processor has no wide registers";
    std::uint32_t seed = 2166136261u;  // the kind's name, hashed: fixed blocks for every kind
    for (const char* letter = kind.name; *letter != 0; ++letter) seed = (seed ^ static_cast<std::uint8_t>(*letter)) * 16777619u;
    std::mt19937 random(seed);
    int merged_blocks = 0;
    int repeated_palette_blocks = 0;
    for (int x = 2; x <= 8; ++x) {
        for (int y : {2, 4, 8, 16}) {
            for (int trial = 0; trial < kind.blocks_per_size; ++trial) {
                const pixel_list pixels = kind.make(random, x);
                zub::block_pixels block;
                // Cells outside the x by x corner must not be read.
                for (auto& row : block) row.fill(c(uniform(random, 0, 255), 77, 0));
                for (int p = 0; p < x * x; ++p) block[static_cast<std::size_t>(p / x)][static_cast<std::size_t>(p % x)] = pixels[static_cast<std::size_t>(p)];

                result plain;
                result fast;
                zub::find_colors_plain(x, y, block, plain.palette, plain.pattern, plain.count);
                zub::find_colors_on(width, x, y, block, fast.palette, fast.pattern, fast.count);

                SCOPED_TRACE(testing::Message() << "x=" << x << " y=" << y << " trial=" << trial);
                ASSERT_EQ(fast.count, plain.count);
                ASSERT_EQ(fast.palette, plain.palette);
                ASSERT_EQ(fast.pattern, plain.pattern);

                std::set<std::uint32_t> distinct;
                for (const rgb_value& pixel : pixels) distinct.insert(static_cast<std::uint32_t>(pixel.component[0] << 16 | pixel.component[1] << 8 | pixel.component[2]));
                if (static_cast<int>(distinct.size()) > y) ++merged_blocks;
                if (palette_repeats_a_colour(plain)) ++repeated_palette_blocks;
            }
        }
    }
    // The comparison only means something if the blocks reach the merges (and, for the kind built
    // for it, the repeated palette colours).
    if (kind.make != one_colour) {
        EXPECT_GT(merged_blocks, kind.blocks_per_size * 4);
    }
    if (kind.make == symmetric_pairs) {
        EXPECT_GT(repeated_palette_blocks, 0);
    }
}

zub::block_pixels block_of(const pixel_list& pixels, int x, std::mt19937& random) {
    zub::block_pixels block;
    for (auto& row : block) row.fill(c(uniform(random, 0, 255), 77, 0));  // outside the corner: not to be read
    for (int p = 0; p < x * x; ++p) block[static_cast<std::size_t>(p / x)][static_cast<std::size_t>(p % x)] = pixels[static_cast<std::size_t>(p)];
    return block;
}

class FindColorsTwoAtOnce : public testing::TestWithParam<zub::lane_width> {};

// Two blocks at once must give each block exactly what the plain reduction gives it, whatever the
// other: blocks of every kind paired at random, so that one may need no tree or no join, or a tree
// on a different number of registers, while the other does.
TEST_P(FindColorsTwoAtOnce, EachBlockMatchesThePlainReduction) {
    const zub::lane_width width = GetParam();
    if (width == zub::lane_width::wide && !zub::wide_lanes_supported()) GTEST_SKIP() << "the processor has no wide registers";
    const generator kinds[] = {few_levels, repeated_colours, one_colour, all_distinct, photo_like,
                               equal_steps, symmetric_pairs, heavy_colour, counted_colours};
    constexpr int kind_count = static_cast<int>(sizeof kinds / sizeof kinds[0]);
    std::mt19937 random(2024);
    int both_merged = 0;
    for (int x = 2; x <= 8; ++x) {
        for (int y : {2, 4, 8, 16}) {
            for (int trial = 0; trial < 300; ++trial) {
                const zub::block_pixels blocks[2] = {block_of(kinds[uniform(random, 0, kind_count - 1)](random, x), x, random),
                                                     block_of(kinds[uniform(random, 0, kind_count - 1)](random, x), x, random)};
                result plain[2];
                zub::colour_reduction fast[2];
                for (int b = 0; b < 2; ++b) {
                    zub::find_colors_plain(x, y, blocks[b], plain[b].palette, plain[b].pattern, plain[b].count);
                    fast[b].count = -7;  // the garbage plain started from
                    fast[b].palette.fill(c(1, 2, 3));
                    fast[b].pattern.fill(0xCC);
                }
                zub::find_colors_two_on(width, x, y, blocks, fast);
                SCOPED_TRACE(testing::Message() << "x=" << x << " y=" << y << " trial=" << trial);
                for (int b = 0; b < 2; ++b) {
                    SCOPED_TRACE(b);
                    ASSERT_EQ(fast[b].count, plain[b].count);
                    ASSERT_EQ(fast[b].palette, plain[b].palette);
                    ASSERT_EQ(fast[b].pattern, plain[b].pattern);
                }
                both_merged += plain[0].count == y && plain[1].count == y ? 1 : 0;
            }
        }
    }
    // Pairs where both blocks were reduced, the case the side-by-side trees and joins are for.
    EXPECT_GT(both_merged, 1000);
}

// Side by side, the block with fewer joins (or a smaller tree) goes on with the other's steps, past
// its own last join or edge and, once all its colours are one cluster, with no pair left to join:
// neither may change what it gets. Blocks of 3 x 3 and 4 x 4 with 2 to x * x colours, against one
// of x * x, for every y.
TEST_P(FindColorsTwoAtOnce, ABlockOfFewColoursBesideOneOfMany) {
    const zub::lane_width width = GetParam();
    if (width == zub::lane_width::wide && !zub::wide_lanes_supported()) GTEST_SKIP() << "the processor has no wide registers";
    std::mt19937 random(99);
    for (int x : {3, 4}) {
        for (int y : {2, 4, 8}) {
            for (int colours = 2; colours <= x * x; ++colours) {
                for (int trial = 0; trial < 20; ++trial) {
                    const pixel_list many = all_distinct(random, x);
                    pixel_list few(many.size());
                    for (int p = 0; p < x * x; ++p) few[static_cast<std::size_t>(p)] = many[static_cast<std::size_t>(p < colours ? p : uniform(random, 0, colours - 1))];
                    const zub::block_pixels blocks[2] = {block_of(trial % 2 == 0 ? few : many, x, random), block_of(trial % 2 == 0 ? many : few, x, random)};
                    result plain[2];
                    zub::colour_reduction fast[2];
                    for (int b = 0; b < 2; ++b) {
                        zub::find_colors_plain(x, y, blocks[b], plain[b].palette, plain[b].pattern, plain[b].count);
                        fast[b] = {result().palette, result().pattern, -7};  // the garbage plain started from
                    }
                    zub::find_colors_two_on(width, x, y, blocks, fast);
                    SCOPED_TRACE(testing::Message() << "x=" << x << " y=" << y << " colours=" << colours << " trial=" << trial);
                    for (int b = 0; b < 2; ++b) {
                        ASSERT_EQ(fast[b].count, plain[b].count);
                        ASSERT_EQ(fast[b].palette, plain[b].palette);
                        ASSERT_EQ(fast[b].pattern, plain[b].pattern);
                    }
                }
            }
        }
    }
}

// A block of one colour but for one byte of one pixel is no block of one colour, wherever that
// byte lies: every pixel and component of every x, alone and beside a flat block, for every y.
TEST_P(FindColorsTwoAtOnce, OneColourButOneByte) {
    const zub::lane_width width = GetParam();
    if (width == zub::lane_width::wide && !zub::wide_lanes_supported()) GTEST_SKIP() << "the processor has no wide registers";
    std::mt19937 random(5);
    for (int x = 2; x <= 8; ++x) {
        const rgb_value flat = c(uniform(random, 0, 254), uniform(random, 0, 254), uniform(random, 0, 254));
        for (int p = 0; p < x * x; ++p) {
            for (int k = 0; k < 3; ++k) {
                pixel_list pixels(static_cast<std::size_t>(x * x), flat);
                ++pixels[static_cast<std::size_t>(p)].component[k];
                const zub::block_pixels blocks[2] = {block_of(pixels, x, random), block_of(pixel_list(pixels.size(), flat), x, random)};
                for (int y : {2, 4, 8, 16}) {
                    SCOPED_TRACE(testing::Message() << "x=" << x << " y=" << y << " pixel=" << p << " component=" << k);
                    result plain[2];
                    result alone;
                    zub::colour_reduction together[2];
                    for (int b = 0; b < 2; ++b) {
                        zub::find_colors_plain(x, y, blocks[b], plain[b].palette, plain[b].pattern, plain[b].count);
                        together[b] = {result().palette, result().pattern, -7};  // the garbage plain started from
                    }
                    ASSERT_EQ(plain[0].count, 2);
                    zub::find_colors_on(width, x, y, blocks[0], alone.palette, alone.pattern, alone.count);
                    zub::find_colors_two_on(width, x, y, blocks, together);
                    EXPECT_EQ(alone.count, plain[0].count);
                    EXPECT_EQ(alone.palette, plain[0].palette);
                    EXPECT_EQ(alone.pattern, plain[0].pattern);
                    for (int b = 0; b < 2; ++b) {
                        EXPECT_EQ(together[b].count, plain[b].count) << "block " << b;
                        EXPECT_EQ(together[b].palette, plain[b].palette) << "block " << b;
                        EXPECT_EQ(together[b].pattern, plain[b].pattern) << "block " << b;
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, FindColorsTwoAtOnce, testing::Values(zub::lane_width::narrow, zub::lane_width::wide),
                         [](const testing::TestParamInfo<zub::lane_width>& info) {
                             return std::string(info.param == zub::lane_width::wide ? "wide" : "narrow");
                         });

INSTANTIATE_TEST_SUITE_P(Blocks, FindColorsDifferential,
                         testing::Combine(testing::Values(block_kind{"few_levels", few_levels, 400}, block_kind{"repeated_colours", repeated_colours, 400},
                                         block_kind{"one_colour", one_colour, 5}, block_kind{"all_distinct", all_distinct, 100},
                                         block_kind{"photo_like", photo_like, 300}, block_kind{"equal_steps", equal_steps, 400},
                                         block_kind{"symmetric_pairs", symmetric_pairs, 400}, block_kind{"heavy_colour", heavy_colour, 150},
                                         block_kind{"counted_colours", counted_colours, 400}),
                                          testing::Values(zub::lane_width::narrow, zub::lane_width::wide)),
                         [](const testing::TestParamInfo<FindColorsDifferential::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == zub::lane_width::wide ? "_wide" : "_narrow");
                         });

#ifdef ZUB_MAKE_PHOTO
// A 2048 x 2048 photograph, written once for the suite: its blocks hold the mixes of repeated and
// close colours that real pictures have (most 8 x 8 blocks more than 32 colours, most 2 x 2 blocks
// three or four), which generated blocks only approach.
class PhotographBlocks : public testing::Test {
  protected:
    static constexpr int side = 2048;
    static constexpr int header_bytes = 18;

    static void SetUpTestSuite() {
        const std::filesystem::path path = std::filesystem::temp_directory_path() / ("zub_photo_" + std::to_string(::getpid()) + ".tga");
        const std::string command = std::string(ZUB_MAKE_PHOTO) + " '" + path.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream file(path, std::ios::binary);
        photo_ = std::make_unique<std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        std::filesystem::remove(path);
        ASSERT_EQ(photo_->size(), static_cast<std::size_t>(header_bytes + side * side * 3));
    }
    static void TearDownTestSuite() { photo_.reset(); }

    static const std::uint8_t* row(int r) { return photo_->data() + header_bytes + static_cast<std::size_t>(r) * side * 3; }

    // The x by x block whose top-left pixel is at (r, column), cells outside the corner not to be read.
    static zub::block_pixels block_at(int x, int r, int column) {
        zub::block_pixels block;
        for (auto& cells : block) cells.fill(c(200, 77, 0));
        for (int i = 0; i < x; ++i) {
            std::memcpy(block[static_cast<std::size_t>(i)].data(), row(r + i) + column * 3, static_cast<std::size_t>(x) * 3);
        }
        return block;
    }

    static std::unique_ptr<std::vector<std::uint8_t>> photo_;
};
std::unique_ptr<std::vector<std::uint8_t>> PhotographBlocks::photo_;

bool same_reduction(const zub::colour_reduction& fast, const result& plain) {
    return fast.count == plain.count && fast.palette == plain.palette && fast.pattern == plain.pattern;
}

// Blocks spread over the whole photograph, for every x and y, through every path and width: alone
// and two at once, each against the plain reduction.
TEST_F(PhotographBlocks, EveryPathMatchesThePlainReduction) {
    std::vector<zub::lane_width> widths{zub::lane_width::narrow};
    if (zub::wide_lanes_supported()) widths.push_back(zub::lane_width::wide);
    for (int x = 2; x <= 8; ++x) {
        const int per_side = side / x;
        const int step = std::max(1, per_side / 30);
        std::vector<zub::block_pixels> blocks;
        for (int br = 0; br < per_side; br += step) {
            for (int bc = 0; bc < per_side; bc += step) blocks.push_back(block_at(x, br * x, bc * x));
        }
        for (int y : {2, 4, 8, 16}) {
            int merged = 0;
            int over_32 = 0;
            for (std::size_t b = 0; b + 1 < blocks.size(); b += 2) {
                const zub::block_pixels pair[2] = {blocks[b], blocks[b + 1]};
                result plain[2];
                for (int k = 0; k < 2; ++k) {
                    zub::find_colors_plain(x, y, pair[k], plain[k].palette, plain[k].pattern, plain[k].count);
                    std::set<std::uint32_t> distinct;
                    for (int p = 0; p < x * x; ++p) {
                        const rgb_value& pixel = pair[k][static_cast<std::size_t>(p / x)][static_cast<std::size_t>(p % x)];
                        distinct.insert(
                            static_cast<std::uint32_t>(pixel.component[0] | pixel.component[1] << 8 | pixel.component[2] << 16));
                    }
                    merged += static_cast<int>(distinct.size()) > y ? 1 : 0;
                    over_32 += distinct.size() > 32 ? 1 : 0;
                }
                for (zub::lane_width width : widths) {
                    SCOPED_TRACE(testing::Message() << "x=" << x << " y=" << y << " block " << b << " " << testing::PrintToString(width));
                    for (int k = 0; k < 2; ++k) {
                        result alone;
                        zub::find_colors_on(width, x, y, pair[k], alone.palette, alone.pattern, alone.count);
                        ASSERT_EQ(alone.count, plain[k].count);
                        ASSERT_EQ(alone.palette, plain[k].palette);
                        ASSERT_EQ(alone.pattern, plain[k].pattern);
                    }
                    zub::colour_reduction together[2];
                    for (auto& reduced : together) {
                        reduced.count = -7;  // the garbage plain started from
                        reduced.palette.fill(c(1, 2, 3));
                        reduced.pattern.fill(0xCC);
                    }
                    zub::find_colors_two_on(width, x, y, pair, together);
                    ASSERT_TRUE(same_reduction(together[0], plain[0]) && same_reduction(together[1], plain[1]));
                }
            }
            // The photograph must reach the joins wherever a block can have more than y colours, and
            // from x = 6 on, the tree of more than 32 colours.
            SCOPED_TRACE(testing::Message() << "x=" << x << " y=" << y);
            if (x * x > y) {
                EXPECT_GT(merged, static_cast<int>(blocks.size()) / 4);
            }
            if (x >= 6) {
                EXPECT_GT(over_32, static_cast<int>(blocks.size()) / 4);
            }
        }
    }
}

// Whole bands of the photograph coded as the workers code them, four bands for every x and y: the
// records byte for byte those of the plain reduction on blocks cut out here, so that the block rows
// taken from the band, the blocks reduced two at a time and the one at the end of an odd count all
// count.
TEST_F(PhotographBlocks, BandsCodeAsThePlainReductionOfTheirBlocks) {
    auto slot = std::make_unique<zub::coding_slot>();
    auto expected = std::make_unique<std::uint8_t[]>(sizeof slot->records);
    for (int x = 2; x <= 8; ++x) {
        for (int y : {2, 4, 8, 16}) {
            const int pattern_bytes = zub::pattern_byte_count(x, zub::bits_per_index(y));
            for (int band : {0, 101, 202, side / x - 1}) {
                for (int i = 0; i < x; ++i) std::memcpy(slot->band[static_cast<std::size_t>(i)].data(), row(band * x + i), side * 3);
                zub::code_band(zub::band_coding{x, y, side / x * x}, *slot);
                std::uint8_t* record = expected.get();
                for (int column = 0; column + x <= side; column += x) {
                    result plain;
                    zub::find_colors_plain(x, y, block_at(x, band * x, column), plain.palette, plain.pattern, plain.count);
                    record += zub::encode_block_record(plain.pattern, pattern_bytes, plain.palette, plain.count, record);
                }
                SCOPED_TRACE(testing::Message() << "x=" << x << " y=" << y << " band " << band);
                ASSERT_EQ(slot->record_bytes, record - expected.get());
                ASSERT_EQ(std::memcmp(slot->records, expected.get(), static_cast<std::size_t>(slot->record_bytes)), 0);
            }
        }
    }
}
#endif

}  // namespace
