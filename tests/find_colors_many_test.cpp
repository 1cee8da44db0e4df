// Blocks of x = 6, 7 and 8 have their colours gathered, and those of more than 32 colours their tree
// built, by code of their own (find_colors_many.h). Each part is checked on every width the processor
// runs: the gathering against a plain first-pixel scan, the tree against Kruskal's algorithm over all
// colour pairs sorted by (distance, u, v), and the whole reduction against find_colors_plain, on
// generated blocks aimed at ties, near colours and heavy weights, on blocks of the sample picture and
// (where the test is given one, see ZUB_TEST_PHOTO) on blocks of a photograph.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "compressor/find_colors.h"
#include "compressor/find_colors_many.h"
#include "compressor/find_colors_plain.h"
#include "compressor/find_colors_width.h"
#include "tools/sample_picture.h"

namespace zub {
void PrintTo(lane_width width, std::ostream* out) { *out << (width == lane_width::wide ? "wide" : "narrow"); }
}  // namespace zub

namespace {

using zub::lane_width;
using zub::rgb_value;

constexpr int many_colours_min = zub::few_lanes_max + 1;

rgb_value c(int a, int b, int d) {
    return {{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(d)}};
}

int uniform(std::mt19937& random, int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

std::string width_name(lane_width width) { return width == lane_width::wide ? "wide" : "narrow"; }

bool runs(lane_width width) { return width == lane_width::narrow || zub::wide_lanes_supported(); }

// m different colours from make(random, index), spread over x * x pixels in a random order: every
// colour on one pixel, the rest of the pixels on colours chosen by pick (weights as it likes).
using colour_maker = rgb_value (*)(std::mt19937&, int index, int m);

std::vector<rgb_value> distinct_colours(std::mt19937& random, int m, colour_maker make) {
    std::vector<rgb_value> colours;
    std::set<std::array<int, 3>> seen;
    for (int index = 0; static_cast<int>(colours.size()) < m; ++index) {
        const rgb_value colour = make(random, index, m);
        if (seen.insert({colour.component[0], colour.component[1], colour.component[2]}).second) {
            colours.push_back(colour);
        }
    }
    return colours;
}

// The kinds of colours, each aimed at a place where a fast tree could part from the plain one.
rgb_value any_colour(std::mt19937& random, int, int) {
    return c(uniform(random, 0, 255), uniform(random, 0, 255), uniform(random, 0, 255));
}
// Four levels a component, one step apart: many pairs at one distance, so (u, v) decides.
rgb_value lattice_colour(std::mt19937& random, int, int) {
    const int step = 85;
    return c(uniform(random, 0, 3) * step, uniform(random, 0, 3) * step, uniform(random, 0, 3) * step);
}
// Alike but for one component, by 1 or a few: the smallest distances, and ties among them.
rgb_value one_component_colour(std::mt19937& random, int index, int) {
    return c(100, index * uniform(random, 1, 2), 37);
}
// Near colours, as in a smooth part of a photograph.
rgb_value near_colour(std::mt19937& random, int, int) {
    return c(uniform(random, 60, 67), uniform(random, 120, 127), uniform(random, 200, 203));
}
// Colour 0 white, the others dark: with the spare pixels on colour 0, the distances come near the
// largest that a block of more than 32 colours can have (3 * 32 * 255).
rgb_value far_colour(std::mt19937& random, int index, int) {
    return index == 0 ? c(255, 255, 255) : c(uniform(random, 0, 7), uniform(random, 0, 7), uniform(random, 0, 7));
}

struct colour_kind {
    const char* name;
    colour_maker make;
};
const colour_kind colour_kinds[] = {{"any", any_colour},
                                    {"lattice", lattice_colour},
                                    {"one_component", one_component_colour},
                                    {"near", near_colour},
                                    {"far", far_colour}};

// x * x pixels of m colours; heavy puts all spare pixels on colour 0 (a weight of up to 64 - 32 with
// more than 32 colours), otherwise they go to colours at random.
std::vector<rgb_value> block_pixels_of(std::mt19937& random, int x, int m, colour_maker make, bool heavy) {
    const std::vector<rgb_value> colours = distinct_colours(random, m, make);
    std::vector<rgb_value> pixels;
    const int n = x * x;
    for (int p = 0; p < n; ++p) {
        if (p < m) {
            pixels.push_back(colours[static_cast<std::size_t>(p)]);
        } else {
            pixels.push_back(colours[heavy ? 0 : static_cast<std::size_t>(uniform(random, 0, m - 1))]);
        }
    }
    std::shuffle(pixels.begin(), pixels.end(), random);
    return pixels;
}

zub::block_pixels block_from(const std::vector<rgb_value>& pixels, int x) {
    zub::block_pixels block;
    for (auto& row : block) row.fill(c(9, 200, 31));  // outside the x by x corner: must not be read
    for (int p = 0; p < x * x; ++p) {
        block[static_cast<std::size_t>(p / x)][static_cast<std::size_t>(p % x)] = pixels[static_cast<std::size_t>(p)];
    }
    return block;
}

int distinct_count(const zub::block_pixels& block, int x) {
    std::set<std::array<int, 3>> seen;
    for (int r = 0; r < x; ++r) {
        for (int col = 0; col < x; ++col) {
            const rgb_value& pixel = block[static_cast<std::size_t>(r)][static_cast<std::size_t>(col)];
            seen.insert({pixel.component[0], pixel.component[1], pixel.component[2]});
        }
    }
    return static_cast<int>(seen.size());
}

// The reduction of both ways on one block, every y, one block and two at once.
void expect_reductions_match(lane_width width, int x, const zub::block_pixels& block,
                             const zub::block_pixels& partner) {
    for (int y : {2, 4, 8, 16}) {
        SCOPED_TRACE(testing::Message() << "x=" << x << " y=" << y);
        zub::colour_reduction plain[2];
        zub::colour_reduction fast[2];
        const zub::block_pixels blocks[2] = {block, partner};
        for (int b = 0; b < 2; ++b) {
            for (zub::colour_reduction* r : {&plain[b], &fast[b]}) {
                r->palette.fill(c(1, 2, 3));  // the same garbage in both
                r->pattern.fill(0xCC);
                r->count = -7;
            }
            zub::find_colors_plain(x, y, blocks[b], plain[b].palette, plain[b].pattern, plain[b].count);
        }
        zub::find_colors_on(width, x, y, block, fast[0].palette, fast[0].pattern, fast[0].count);
        ASSERT_EQ(fast[0].count, plain[0].count);
        ASSERT_EQ(fast[0].palette, plain[0].palette);
        ASSERT_EQ(fast[0].pattern, plain[0].pattern);
        zub::find_colors_two_on(width, x, y, blocks, fast);
        for (int b = 0; b < 2; ++b) {
            SCOPED_TRACE(b == 0 ? "first of two" : "second of two");
            ASSERT_EQ(fast[b].count, plain[b].count);
            ASSERT_EQ(fast[b].palette, plain[b].palette);
            ASSERT_EQ(fast[b].pattern, plain[b].pattern);
        }
    }
}

class ManyColours : public testing::TestWithParam<lane_width> {
  protected:
    void SetUp() override {
        if (!runs(GetParam())) GTEST_SKIP() << "the processor has no wide registers";
    }
};

// The colours in order of their first pixel, the pixels' colour numbers and the weights, and nothing
// but zeros past the last colour.
TEST_P(ManyColours, GathersTheColoursOfEveryPixel) {
    std::mt19937 random(6);
    for (int x = 6; x <= 8; ++x) {
        const int n = x * x;
        for (int m = 1; m <= n; ++m) {
            for (const colour_kind& kind : colour_kinds) {
                const std::vector<rgb_value> pixels =
                    block_pixels_of(random, x, m, kind.make, uniform(random, 0, 1) == 1);
                zub::block_pixels block = block_from(pixels, x);
                // Outside the corner a colour of the block itself, too: a pixel read from there counts.
                if (uniform(random, 0, 1) == 1) {
                    for (int r = 0; r < zub::block_size_max; ++r) {
                        for (int col = 0; col < zub::block_size_max; ++col) {
                            if (r >= x || col >= x) block[static_cast<std::size_t>(r)][static_cast<std::size_t>(col)] = pixels[0];
                        }
                    }
                }
                SCOPED_TRACE(testing::Message() << "x=" << x << " m=" << m << " " << kind.name);

                std::vector<rgb_value> expected_colours;
                std::vector<int> expected_weight;
                std::vector<int> expected_number;
                for (const rgb_value& pixel : pixels) {
                    const auto at = std::find(expected_colours.begin(), expected_colours.end(), pixel);
                    const auto u = static_cast<std::size_t>(at - expected_colours.begin());
                    if (at == expected_colours.end()) {
                        expected_colours.push_back(pixel);
                        expected_weight.push_back(0);
                    }
                    ++expected_weight[u];
                    expected_number.push_back(static_cast<int>(u));
                }

                zub::block_colours colours;
                std::memset(&colours, 0xA5, sizeof colours);  // what a caller's stack may hold
                zub::gather_block_colours(GetParam(), x, block, colours);
                ASSERT_EQ(colours.count, m);
                for (int u = 0; u < m; ++u) {
                    const rgb_value& colour = expected_colours[static_cast<std::size_t>(u)];
                    const std::uint32_t value = static_cast<std::uint32_t>(
                        colour.component[0] | colour.component[1] << 8 | colour.component[2] << 16);
                    ASSERT_EQ(colours.value[u], value) << "colour " << u;
                    ASSERT_EQ(colours.weight[u], expected_weight[static_cast<std::size_t>(u)]) << "colour " << u;
                }
                for (int u = m; u < zub::block_pixels_max; ++u) {
                    ASSERT_EQ(colours.value[u], 0u) << "colour " << u << ", past the last";
                    ASSERT_EQ(colours.weight[u], 0) << "colour " << u << ", past the last";
                }
                for (int p = 0; p < n; ++p) {
                    ASSERT_EQ(colours.of_pixel[p], expected_number[static_cast<std::size_t>(p)]) << "pixel " << p;
                }
            }
        }
    }
}

// Kruskal's algorithm as written down: every pair u < v of the colours, ordered by (distance, u, v),
// taken whenever it joins two parts.
std::vector<std::array<int, 2>> kruskal_tree(int m, const std::int16_t (&scaled)[3][zub::block_pixels_max]) {
    struct pair_key {
        int distance, u, v;
    };
    std::vector<pair_key> pairs;
    for (int u = 0; u < m; ++u) {
        for (int v = u + 1; v < m; ++v) {
            int distance = 0;
            for (int k = 0; k < 3; ++k) distance += std::abs(scaled[k][u] - scaled[k][v]);
            pairs.push_back({distance, u, v});
        }
    }
    std::sort(pairs.begin(), pairs.end(), [](const pair_key& a, const pair_key& b) {
        return std::tie(a.distance, a.u, a.v) < std::tie(b.distance, b.u, b.v);
    });
    std::vector<int> part(static_cast<std::size_t>(m));
    std::iota(part.begin(), part.end(), 0);
    const auto find = [&](int u) {
        while (part[static_cast<std::size_t>(u)] != u) u = part[static_cast<std::size_t>(u)];
        return u;
    };
    std::vector<std::array<int, 2>> tree;
    for (const pair_key& pair : pairs) {
        const int a = find(pair.u);
        const int b = find(pair.v);
        if (a == b) continue;
        part[static_cast<std::size_t>(b)] = a;
        tree.push_back({pair.u, pair.v});
    }
    return tree;
}

// A block's colours as many_colour_tree reads them, and their weighted components.
struct tree_input {
    int m;
    std::uint32_t values[zub::block_pixels_max];
    int weights[zub::block_pixels_max];
    std::int16_t scaled[3][zub::block_pixels_max];
};

tree_input tree_input_of(const std::vector<rgb_value>& colours, const std::vector<int>& weight) {
    tree_input input{};
    input.m = static_cast<int>(colours.size());
    for (int u = 0; u < zub::block_pixels_max; ++u) {
        // Past m: colour 0 once more, which would win every comparison were it read as a colour.
        const auto from = static_cast<std::size_t>(u < input.m ? u : 0);
        const rgb_value& colour = colours[from];
        input.values[u] =
            static_cast<std::uint32_t>(colour.component[0] | colour.component[1] << 8 | colour.component[2] << 16);
        input.weights[u] = weight[from];
        for (int k = 0; k < 3; ++k) input.scaled[k][u] = static_cast<std::int16_t>(weight[from] * colour.component[k]);
    }
    return input;
}

// The edges of many_colour_tree, in order, are those of Kruskal's algorithm.
void expect_kruskal_tree(lane_width width, const tree_input& input) {
    const int m = input.m;
    std::uint8_t pairs[zub::block_pixels_max][2];
    std::fill(&pairs[0][0], &pairs[0][0] + sizeof pairs, std::uint8_t{0xEE});
    zub::many_colour_tree(width, {m, input.values, input.weights, pairs});
    const std::vector<std::array<int, 2>> expected = kruskal_tree(m, input.scaled);
    ASSERT_EQ(static_cast<int>(expected.size()), m - 1);
    for (int e = 0; e < m - 1; ++e) {
        ASSERT_EQ(pairs[e][0], expected[static_cast<std::size_t>(e)][0]) << "edge " << e;
        ASSERT_EQ(pairs[e][1], expected[static_cast<std::size_t>(e)][1]) << "edge " << e;
    }
}

// The tree's edges in order, on colours and weights of every kind: weights that sum to at most 64
// pixels, from all ones to one colour taking every spare pixel.
TEST_P(ManyColours, TreeIsKruskalsOverAllPairs) {
    std::mt19937 random(7);
    int tied_blocks = 0;
    for (int m = many_colours_min; m <= zub::block_pixels_max; ++m) {
        for (const colour_kind& kind : colour_kinds) {
            for (int trial = 0; trial < 12; ++trial) {
                const std::vector<rgb_value> colours = distinct_colours(random, m, kind.make);
                std::vector<int> weight(static_cast<std::size_t>(m), 1);
                const int spare = zub::block_pixels_max - m;
                if (trial % 3 == 1) {
                    weight[0] += spare;
                } else if (trial % 3 == 2) {
                    for (int p = 0; p < spare; ++p) ++weight[static_cast<std::size_t>(uniform(random, 0, m - 1))];
                }
                const tree_input input = tree_input_of(colours, weight);
                SCOPED_TRACE(testing::Message() << "m=" << m << " " << kind.name << " trial=" << trial);
                expect_kruskal_tree(GetParam(), input);
                if (HasFatalFailure()) return;
                const auto& scaled = input.scaled;
                std::set<int> distances;
                for (int u = 1; u < m; ++u) {
                    distances.insert(std::abs(scaled[0][u] - scaled[0][0]) + std::abs(scaled[1][u] - scaled[1][0]) +
                                     std::abs(scaled[2][u] - scaled[2][0]));
                }
                tied_blocks += static_cast<int>(distances.size()) < m - 1 ? 1 : 0;
            }
        }
    }
    // Ties in distance are what the (u, v) order is for: the lattice and one-component kinds make them.
    EXPECT_GT(tied_blocks, 200);
}

// Colour 0 at 0, the last colour at last and colour 1 at one (where one is not negative), the others
// far from all three.
int ends_at(int u, int m, int last, int one) {
    if (u == 0) return 0;
    if (u == m - 1) return last;
    return u == 1 && one >= 0 ? one : 60 + 3 * u;
}

// Colours on one line, placed so that trees grown from colour 0 and from the last colour meet in each
// of the ways they can: at the first step, on a colour both reach at once, when the last colour's
// tree reaches the one colour 0's tree has just taken, and only at the last edge. Every m, since the
// meeting falls on different registers.
TEST_P(ManyColours, TreesFromBothEndsOfTheColoursMeet) {
    struct placing {
        const char* name;
        int (*position)(int u, int m);  // on the line, at most 255
    };
    const placing placings[] = {
        {"in order, the ends farthest apart", [](int u, int) { return 3 * u; }},
        {"the ends side by side", [](int u, int m) { return ends_at(u, m, 1, -1); }},
        {"colour 1 midway between the ends", [](int u, int m) { return ends_at(u, m, 10, 5); }},
        {"colour 1 nearer the last colour", [](int u, int m) { return ends_at(u, m, 7, 4); }},
        {"in reverse order", [](int u, int m) { return 3 * (m - 1 - u); }},
        {"the ends in the middle, the others alternately below and above",
         [](int u, int m) {
             if (u == 0 || u == m - 1) return u == 0 ? 120 : 123;
             return u % 2 == 0 ? 120 - 3 * (u / 2) : 123 + 3 * (u / 2 + 1);
         }},
    };
    for (int m = many_colours_min; m <= zub::block_pixels_max; ++m) {
        for (const placing& place : placings) {
            std::vector<rgb_value> colours;
            for (int u = 0; u < m; ++u) colours.push_back(c(place.position(u, m), 40, 200));
            SCOPED_TRACE(testing::Message() << "m=" << m << " " << place.name);
            expect_kruskal_tree(GetParam(), tree_input_of(colours, std::vector<int>(static_cast<std::size_t>(m), 1)));
            if (HasFatalFailure()) return;
        }
    }
}

// The whole reduction of generated blocks of more than 32 colours, as one block and as one of two.
TEST_P(ManyColours, ReductionMatchesThePlainOne) {
    std::mt19937 random(8);
    for (int x = 6; x <= 8; ++x) {
        const int n = x * x;
        for (int m = many_colours_min; m <= n; ++m) {
            for (const colour_kind& kind : colour_kinds) {
                for (bool heavy : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "m=" << m << " " << kind.name << (heavy ? " heavy" : ""));
                    const zub::block_pixels block = block_from(block_pixels_of(random, x, m, kind.make, heavy), x);
                    ASSERT_EQ(distinct_count(block, x), m);
                    // The other block of a pair: of any number of colours, so that the two may take different trees.
                    const zub::block_pixels partner =
                        block_from(block_pixels_of(random, x, uniform(random, 1, n), any_colour, false), x);
                    expect_reductions_match(GetParam(), x, block, partner);
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
}

// x by x blocks of a picture (rows of width pixels, three bytes each) with more than 32 colours, at
// most limit of them for each x.
std::vector<std::tuple<int, zub::block_pixels>> many_colour_blocks(const std::uint8_t* pixels, int width, int height,
                                                                   int limit) {
    std::vector<std::tuple<int, zub::block_pixels>> blocks;
    for (int x = 6; x <= 8; ++x) {
        int taken = 0;
        for (int top = 0; top + x <= height && taken < limit; top += x) {
            for (int left = 0; left + x <= width && taken < limit; left += x) {
                std::vector<rgb_value> block_pixels;
                for (int r = 0; r < x; ++r) {
                    for (int col = 0; col < x; ++col) {
                        const std::uint8_t* at =
                            pixels + 3 * (static_cast<std::size_t>(top + r) * static_cast<std::size_t>(width) +
                                          static_cast<std::size_t>(left + col));
                        block_pixels.push_back(c(at[0], at[1], at[2]));
                    }
                }
                const zub::block_pixels block = block_from(block_pixels, x);
                if (distinct_count(block, x) < many_colours_min) continue;
                blocks.emplace_back(x, block);
                ++taken;
            }
        }
    }
    return blocks;
}

void expect_picture_blocks_match(lane_width width, const std::vector<std::tuple<int, zub::block_pixels>>& blocks) {
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const auto& [x, block] = blocks[b];
        const auto& partner = std::get<1>(blocks[(b + 1) % blocks.size()]);
        SCOPED_TRACE(testing::Message() << "block " << b);
        expect_reductions_match(width, x, block, std::get<0>(blocks[(b + 1) % blocks.size()]) == x ? partner : block);
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST_P(ManyColours, SamplePictureBlocksMatchThePlainReduction) {
    constexpr int side = 512;
    const std::vector<std::uint8_t> pixels = zub_tools::sample_pixels(side, side);
    const auto blocks = many_colour_blocks(pixels.data(), side, side, 150);
    ASSERT_GT(blocks.size(), 300u);
    expect_picture_blocks_match(GetParam(), blocks);
}

// The photograph: an uncompressed 24-bit TGA (tools/make_photo.py writes one) named by ZUB_TEST_PHOTO.
// CTest runs this case only where it made the picture.
TEST_P(ManyColours, PhotographBlocksMatchThePlainReduction) {
    const char* path = std::getenv("ZUB_TEST_PHOTO");
    ASSERT_NE(path, nullptr) << "ZUB_TEST_PHOTO names no picture";
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    constexpr std::size_t header = 18;
    ASSERT_GT(bytes.size(), header);
    const int width = bytes[12] | bytes[13] << 8;
    const int height = bytes[14] | bytes[15] << 8;
    ASSERT_EQ(bytes[2], 2);
    ASSERT_EQ(bytes[16], 24);
    ASSERT_EQ(bytes.size(), header + bytes[0] + 3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const auto blocks = many_colour_blocks(bytes.data() + header + bytes[0], width, height, 400);
    ASSERT_GT(blocks.size(), 600u);
    expect_picture_blocks_match(GetParam(), blocks);
}

INSTANTIATE_TEST_SUITE_P(Widths, ManyColours, testing::Values(lane_width::narrow, lane_width::wide),
                         [](const testing::TestParamInfo<lane_width>& info) { return width_name(info.param); });

}  // namespace
