// find_colors against find_colors_plain, one thread, per block size x and colour count y, on three
// kinds of blocks: cut from a generated photo-like picture (smooth shading with a little noise), cut
// from a photograph given as a 24-bit TGA (at the block grid, as zub cuts them), and blocks whose
// x * x pixels are all different colours, the most merge passes. Each fixed set of blocks is cycled;
// before any timing, both reductions are run on every block of the set and must agree byte for byte.
// Rates: blocks (items) per second and megapixels per second.
//
//   build/bench/find_colors_bench [--photo=FILE.TGA] [--benchmark_filter=x:8/y:16]
//
// The photograph is FILE.TGA, else the file ZUB_BENCH_PHOTO names (tools/make_photo.py writes one);
// without either its blocks are skipped, with a message.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compressor/find_colors.h"
#include "compressor/find_colors_plain.h"
#include "formats/tga.h"

namespace {

using zub::block_pixels;
using reducer = void (*)(int, int, const block_pixels&, zub::block_palette&, zub::index_pattern&, int&);

constexpr int picture_side = 512;
constexpr int block_set_size = 1024;
constexpr int block_size_largest = 8;  // 192 KB of blocks: cycled, so no block is reduced twice in a row

std::uint8_t component(double value) { return static_cast<std::uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, value)))); }

// A smooth picture with shading in every direction and noise of +-3 in each component, as in a
// photograph.
std::vector<zub::rgb_value> photo_like_picture() {
    std::mt19937 random(1988);
    std::uniform_int_distribution<int> noise(-3, 3);
    std::vector<zub::rgb_value> picture(static_cast<std::size_t>(picture_side * picture_side));
    for (int row = 0; row < picture_side; ++row) {
        for (int column = 0; column < picture_side; ++column) {
            const double u = column / 40.0;
            const double v = row / 55.0;
            zub::rgb_value& pixel = picture[static_cast<std::size_t>(row * picture_side + column)];
            pixel.component[0] = component(110 + 70 * std::sin(u) * std::cos(v * 0.7) + 30 * std::sin(0.3 * u + v) + noise(random));
            pixel.component[1] = component(120 + 60 * std::cos(0.8 * u - v) + 40 * std::sin(0.5 * v) + noise(random));
            pixel.component[2] = component(130 + 80 * std::sin(0.6 * u + 0.4 * v + 1.0) + noise(random));
        }
    }
    return picture;
}

// x by x blocks cut from the photo-like picture at random places.
std::vector<block_pixels> photo_like_blocks(int x) {
    static const std::vector<zub::rgb_value> picture = photo_like_picture();
    std::mt19937 random(static_cast<std::uint32_t>(x));
    std::uniform_int_distribution<int> corner(0, picture_side - x);
    std::vector<block_pixels> blocks(block_set_size);
    for (block_pixels& block : blocks) {
        const int top = corner(random);
        const int left = corner(random);
        for (int r = 0; r < x; ++r) {
            for (int c = 0; c < x; ++c) {
                block[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                    picture[static_cast<std::size_t>((top + r) * picture_side + left + c)];
            }
        }
    }
    return blocks;
}

// The pixels of a 24-bit TGA, row after row, and its width; empty when it cannot be read.
struct photograph {
    std::vector<zub::rgb_value> pixels;
    int width = 0;
    int height = 0;
};

photograph read_photograph(const char* name) {
    photograph photo;
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) return photo;
    zub::tga_header header{};
    if (zub::read_tga_header(file, header) == zub::read_status::ok && zub::tga_type_supported(header)) {
        zub::tga_source source;
        zub::start_tga_source(source, file, header);
        auto row = std::make_unique<zub::band_row>();
        std::vector<zub::rgb_value> pixels;
        int rows = 0;
        for (; rows < header.height && zub::read_tga_row(source, *row) == zub::read_status::ok; ++rows) {
            pixels.insert(pixels.end(), row->begin(), row->begin() + header.width);
        }
        if (rows == header.height) photo = {std::move(pixels), header.width, header.height};
    }
    std::fclose(file);
    return photo;
}

const photograph* the_photograph = nullptr;

// x by x blocks of the photograph, at random places of the block grid.
std::vector<block_pixels> photograph_blocks(int x) {
    const photograph& photo = *the_photograph;
    std::mt19937 random(static_cast<std::uint32_t>(100 + x));
    std::uniform_int_distribution<int> block_row(0, photo.height / x - 1);
    std::uniform_int_distribution<int> block_column(0, photo.width / x - 1);
    std::vector<block_pixels> blocks(block_set_size);
    for (block_pixels& block : blocks) {
        const int top = block_row(random) * x;
        const int left = block_column(random) * x;
        for (int r = 0; r < x; ++r) {
            for (int c = 0; c < x; ++c) {
                block[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                    photo.pixels[static_cast<std::size_t>(top + r) * static_cast<std::size_t>(photo.width) + static_cast<std::size_t>(left + c)];
            }
        }
    }
    return blocks;
}

// x * x different random colours a block.
std::vector<block_pixels> distinct_colour_blocks(int x) {
    std::mt19937 random(64);
    std::uniform_int_distribution<int> any(0, 255);
    std::vector<block_pixels> blocks(block_set_size);
    for (block_pixels& block : blocks) {
        std::vector<zub::rgb_value> seen;
        for (int p = 0; p < x * x;) {
            const zub::rgb_value colour{{static_cast<std::uint8_t>(any(random)), static_cast<std::uint8_t>(any(random)),
                                         static_cast<std::uint8_t>(any(random))}};
            bool repeated = false;
            for (const zub::rgb_value& other : seen) repeated = repeated || other == colour;
            if (repeated) continue;
            seen.push_back(colour);
            block[static_cast<std::size_t>(p / x)][static_cast<std::size_t>(p % x)] = colour;
            ++p;
        }
    }
    return blocks;
}

bool reductions_agree(int x, int y, const std::vector<block_pixels>& blocks) {
    for (const block_pixels& block : blocks) {
        zub::block_palette palette_plain{};
        zub::block_palette palette_fast{};
        zub::index_pattern pattern_plain{};
        zub::index_pattern pattern_fast{};
        int count_plain = 0;
        int count_fast = 0;
        zub::find_colors_plain(x, y, block, palette_plain, pattern_plain, count_plain);
        zub::find_colors(x, y, block, palette_fast, pattern_fast, count_fast);
        if (count_plain != count_fast || palette_plain != palette_fast || pattern_plain != pattern_fast) return false;
    }
    return true;
}

void reduce_blocks(benchmark::State& state, reducer reduce, int x, int y, const std::vector<block_pixels>& blocks) {
    if (!reductions_agree(x, y, blocks)) {
        state.SkipWithError("find_colors and find_colors_plain disagree");
        return;
    }
    zub::block_palette palette{};
    zub::index_pattern pattern{};
    int count = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        reduce(x, y, blocks[next], palette, pattern, count);
        benchmark::DoNotOptimize(pattern);
        benchmark::DoNotOptimize(count);
        next = next + 1 == blocks.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["pixels"] = benchmark::Counter(static_cast<double>(state.iterations()) * x * x, benchmark::Counter::kIsRate);
}

// find_colors_two on the same blocks, two at a time; the rates count blocks, as above.
void reduce_block_pairs(benchmark::State& state, int x, int y, const std::vector<block_pixels>& blocks) {
    if (!reductions_agree(x, y, blocks)) {
        state.SkipWithError("find_colors and find_colors_plain disagree");
        return;
    }
    struct block_pair {
        block_pixels blocks[2];
    };
    std::vector<block_pair> pairs(blocks.size() / 2);
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        pairs[p].blocks[0] = blocks[2 * p];
        pairs[p].blocks[1] = blocks[2 * p + 1];
    }
    zub::colour_reduction reductions[2] = {};
    std::size_t next = 0;
    for (auto _ : state) {
        zub::find_colors_two(x, y, pairs[next].blocks, reductions);
        benchmark::DoNotOptimize(reductions);
        next = next + 1 == pairs.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(2 * state.iterations());
    state.counters["pixels"] = benchmark::Counter(2.0 * static_cast<double>(state.iterations()) * x * x, benchmark::Counter::kIsRate);
}

// The photograph's name: --photo=FILE (taken out of the arguments), else ZUB_BENCH_PHOTO, else none.
const char* photograph_name(int& argc, char** argv) {
    const char* name = std::getenv("ZUB_BENCH_PHOTO");
    constexpr const char option[] = "--photo=";
    for (int a = 1; a < argc; ++a) {
        if (std::strncmp(argv[a], option, sizeof option - 1) != 0) continue;
        name = argv[a] + sizeof option - 1;
        for (int b = a; b + 1 < argc; ++b) argv[b] = argv[b + 1];
        --argc;
        break;
    }
    return name != nullptr && *name != '\0' ? name : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    struct kind {
        const char* name;
        std::vector<block_pixels> (*make)(int x);
    };
    struct implementation {
        const char* name;
        reducer reduce;
    };
    const kind kinds[] = {{"photo", photo_like_blocks}, {"distinct", distinct_colour_blocks}, {"photograph", photograph_blocks}};
    const implementation implementations[] = {{"plain", zub::find_colors_plain}, {"fast", zub::find_colors}};

    static photograph photo;
    int kind_count = 2;
    if (const char* name = photograph_name(argc, argv); name == nullptr) {
        std::fprintf(stderr, "find_colors_bench: no photograph (--photo=FILE.TGA or ZUB_BENCH_PHOTO): its blocks are skipped\n");
    } else if (photo = read_photograph(name); photo.width < block_size_largest || photo.height < block_size_largest) {
        std::fprintf(stderr, "find_colors_bench: %s does not read as a TGA of 8 x 8 pixels or more: the photograph's blocks are skipped\n", name);
    } else {
        the_photograph = &photo;
        kind_count = 3;
    }

    // The block sets live for the whole run; the benchmarks refer to them.
    static std::vector<block_pixels> sets[3][9];
    for (int k = 0; k < kind_count; ++k) {
        for (int x = 2; x <= 8; ++x) sets[k][x] = kinds[k].make(x);
    }
    for (int k = 0; k < kind_count; ++k) {
        for (int x = 2; x <= 8; ++x) {
            for (int y : {2, 4, 8, 16}) {
                for (const implementation& tested : implementations) {
                    const std::string name = std::string(kinds[k].name) + "/x:" + std::to_string(x) + "/y:" + std::to_string(y) + "/" + tested.name;
                    const std::vector<block_pixels>& blocks = sets[k][x];
                    benchmark::RegisterBenchmark(name.c_str(), [=, &blocks](benchmark::State& state) { reduce_blocks(state, tested.reduce, x, y, blocks); });
                }
                const std::string name = std::string(kinds[k].name) + "/x:" + std::to_string(x) + "/y:" + std::to_string(y) + "/fast_two";
                const std::vector<block_pixels>& blocks = sets[k][x];
                benchmark::RegisterBenchmark(name.c_str(), [=, &blocks](benchmark::State& state) { reduce_block_pairs(state, x, y, blocks); });
            }
        }
    }

    benchmark::AddCustomContext("compiler", __VERSION__);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
