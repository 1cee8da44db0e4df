// Writes the seed corpora of the fuzz targets, the same bytes every time:
//
//   make_fuzz_corpus FOLDER     (FOLDER/tga_reader, FOLDER/pattern, FOLDER/stream_decoder)
//
// The TGA seeds cover every layout zub reads (raw and run-length, bottom-up and top-down, ID field,
// colour map, the widest row and the tallest picture, descriptor bits zub ignores), run-length data
// longer than the reader's buffer, files cut in each part, run-length data that overruns the picture,
// headers zub refuses, and one file larger than a pipe holds. The stream seeds are small streams of every x and y, whole, cut and with bytes behind.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/tga_fixture.h"

namespace {

using bytes = std::vector<std::uint8_t>;

void save(const std::filesystem::path& folder, const std::string& name, const bytes& content) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(content.data(), 1, content.size(), file) != content.size() || std::fclose(file) != 0) {
        std::fprintf(stderr, "make_fuzz_corpus: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

void put16(bytes& out, int value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// The header, ID field and colour map of the test support's TGA writer, without pixel data.
bytes tga_head(const zub_test::tga_layout& layout) { return zub_test::tga_file_bytes(layout, {}); }

// Pixels with long and short stretches of one colour, so that run-length data has runs and raw packets.
bytes stretchy_pixels(int count, unsigned seed) {
    std::mt19937 generator(seed);
    bytes out;
    std::uint8_t colour[3] = {1, 2, 3};
    for (int i = 0; i < count; ++i) {
        if (generator() % 6 == 0) {
            for (std::uint8_t& component : colour) component = static_cast<std::uint8_t>(generator());
        }
        out.insert(out.end(), colour, colour + 3);
    }
    return out;
}

void raw_packet(bytes& out, int count, std::mt19937& generator, int& pixels_done) {
    out.push_back(static_cast<std::uint8_t>(count - 1));
    for (int i = 0; i < 3 * count; ++i) out.push_back(static_cast<std::uint8_t>(generator()));
    pixels_done += count;
}

void run_packet(bytes& out, int count, std::mt19937& generator, int& pixels_done) {
    out.push_back(static_cast<std::uint8_t>(0x80 | (count - 1)));
    for (int i = 0; i < 3; ++i) out.push_back(static_cast<std::uint8_t>(generator()));
    pixels_done += count;
}

// Raw packets of 128 pixels (the last one shorter) until total pixels are done.
void raw_packets_to(bytes& out, int total, std::mt19937& generator, int& pixels_done) {
    while (pixels_done < total) raw_packet(out, std::min(128, total - pixels_done), generator, pixels_done);
}

// Run-length packets of the pixels: runs where at least two are equal, raw packets of random lengths
// elsewhere, both up to 128 and across row ends.
bytes run_length(const bytes& pixels, unsigned seed) {
    std::mt19937 generator(seed);
    bytes out;
    const std::size_t count = pixels.size() / 3;
    auto same = [&](std::size_t a, std::size_t b) { return std::equal(&pixels[a * 3], &pixels[a * 3 + 3], &pixels[b * 3]); };
    for (std::size_t i = 0; i < count;) {
        std::size_t run = 1;
        while (run < 128 && i + run < count && same(i, i + run)) ++run;
        if (run >= 2) {
            out.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
            out.insert(out.end(), &pixels[i * 3], &pixels[i * 3 + 3]);
            i += run;
            continue;
        }
        std::size_t raw = 1 + generator() % 12;
        if (raw > count - i) raw = count - i;
        out.push_back(static_cast<std::uint8_t>(raw - 1));
        out.insert(out.end(), &pixels[i * 3], &pixels[(i + raw) * 3]);
        i += raw;
    }
    return out;
}

bytes joined(bytes head, const bytes& data) {
    head.insert(head.end(), data.begin(), data.end());
    return head;
}

bytes cut(bytes content, std::size_t size) {
    content.resize(size);
    return content;
}

void tga_seeds(const std::filesystem::path& folder) {
    const zub_test::tga_layout plain{.width = 5, .height = 4};
    const bytes pixels = stretchy_pixels(5 * 4, 1);
    const bytes raw = joined(tga_head(plain), pixels);
    save(folder, "raw_5x4.tga", raw);
    save(folder, "raw_5x4_top_down.tga", joined(tga_head({.width = 5, .height = 4, .descriptor = 0x20}), pixels));
    save(folder, "raw_1x1.tga", joined(tga_head({.width = 1, .height = 1}), {9, 8, 7}));
    save(folder, "raw_7x3_id_field.tga", joined(tga_head({.width = 7, .height = 3, .id_length = 11}), stretchy_pixels(21, 2)));
    save(folder, "raw_4x3_map_15_bits.tga", joined(tga_head({.width = 4, .height = 3, .map_type = 1, .map_length = 5, .map_bits = 15}), stretchy_pixels(12, 3)));
    save(folder, "raw_4x3_map_24_bits_top_down.tga", joined(tga_head({.width = 4, .height = 3, .descriptor = 0x20, .id_length = 3, .map_type = 1, .map_length = 4, .map_bits = 24}), stretchy_pixels(12, 4)));
    // A map type of 0 declares no map, whatever the length fields say.
    save(folder, "raw_4x3_no_map_but_length.tga", joined(tga_head({.width = 4, .height = 3, .map_length = 9, .map_bits = 24}), stretchy_pixels(12, 5)));
    save(folder, "raw_6x2_ignored_descriptor_bits.tga", joined(tga_head({.width = 6, .height = 2, .descriptor = 0x1F}), stretchy_pixels(12, 6)));
    save(folder, "raw_2048x1.tga", joined(tga_head({.width = 2048, .height = 1}), stretchy_pixels(2048, 7)));
    save(folder, "raw_3x2_trailing_bytes.tga", joined(joined(tga_head({.width = 3, .height = 2}), stretchy_pixels(6, 8)), {1, 2, 3, 4, 5}));
    // More than a pipe holds at once, so that the pipe is written while it is read.
    save(folder, "raw_200x120_over_pipe_size.tga", joined(tga_head({.width = 200, .height = 120}), stretchy_pixels(200 * 120, 9)));
    save(folder, "raw_5x4_cut_in_row_2.tga", cut(raw, raw.size() - 20));
    save(folder, "raw_5x4_top_down_cut.tga", cut(joined(tga_head({.width = 5, .height = 4, .descriptor = 0x20}), pixels), raw.size() - 1));
    save(folder, "raw_cut_in_header.tga", cut(raw, 11));
    save(folder, "raw_cut_in_id_field.tga", cut(joined(tga_head({.width = 7, .height = 3, .id_length = 30}), stretchy_pixels(21, 2)), 30));
    save(folder, "raw_cut_in_map.tga", cut(joined(tga_head({.width = 4, .height = 3, .descriptor = 0x20, .map_type = 1, .map_length = 20, .map_bits = 32}), stretchy_pixels(12, 3)), 50));

    const bytes packets = run_length(pixels, 1);
    const bytes rle = joined(tga_head({.width = 5, .height = 4, .type = 10}), packets);
    save(folder, "rle_5x4.tga", rle);
    save(folder, "rle_5x4_top_down.tga", joined(tga_head({.width = 5, .height = 4, .type = 10, .descriptor = 0x20}), packets));
    save(folder, "rle_9x7_id_map.tga", joined(tga_head({.width = 9, .height = 7, .type = 10, .id_length = 5, .map_type = 1, .map_length = 3, .map_bits = 16}), run_length(stretchy_pixels(63, 10), 2)));
    save(folder, "rle_9x7_id_map_top_down.tga", joined(tga_head({.width = 9, .height = 7, .type = 10, .descriptor = 0x20, .id_length = 5, .map_type = 1, .map_length = 3, .map_bits = 16}), run_length(stretchy_pixels(63, 11), 3)));
    // A run of 128 across many rows, then a raw packet of 128, then a run to the last pixel.
    bytes long_packets{0xFF, 10, 20, 30, 0x7F};
    const bytes raw_part = stretchy_pixels(128, 12);
    long_packets.insert(long_packets.end(), raw_part.begin(), raw_part.end());
    long_packets.insert(long_packets.end(), {0x90, 40, 50, 60});
    save(folder, "rle_3x91_long_packets.tga", joined(tga_head({.width = 3, .height = 91, .type = 10}), long_packets));
    save(folder, "rle_3x91_long_packets_top_down.tga", joined(tga_head({.width = 3, .height = 91, .type = 10, .descriptor = 0x20}), long_packets));
    // The widest row and the tallest picture, in runs.
    bytes wide;
    for (int i = 0; i < 3 * 2048 / 128; ++i) wide.insert(wide.end(), {0xFF, static_cast<std::uint8_t>(i), 1, 2});
    save(folder, "rle_2048x3_runs.tga", joined(tga_head({.width = 2048, .height = 3, .type = 10}), wide));
    bytes tall;
    for (int i = 0; i < 2048 / 128; ++i) tall.insert(tall.end(), {0xFF, static_cast<std::uint8_t>(i), 3, 4});
    save(folder, "rle_1x2048_runs_top_down.tga", joined(tga_head({.width = 1, .height = 2048, .type = 10, .descriptor = 0x20}), tall));
    // Run-length data longer than the reader's buffer of 16 KB (from the start of the pixel data):
    // a raw pixel across its end (bytes 16382 to 16384) in the bottom-up file, a run's pixel (16383 to
    // 16385) in the top-down one, where the rows behind the end are marked after a refill.
    std::mt19937 generator(13);
    bytes over_buffer;
    int pixels_done = 0;
    raw_packet(over_buffer, 1, generator, pixels_done);
    raw_packets_to(over_buffer, 256 * 32, generator, pixels_done);
    save(folder, "rle_256x32_over_buffer.tga", joined(tga_head({.width = 256, .height = 32, .type = 10}), over_buffer));
    over_buffer.clear();
    pixels_done = 0;
    raw_packets_to(over_buffer, 42 * 128, generator, pixels_done);
    raw_packet(over_buffer, 35, generator, pixels_done);
    raw_packet(over_buffer, 35, generator, pixels_done);
    run_packet(over_buffer, 128, generator, pixels_done);
    raw_packets_to(over_buffer, 256 * 32, generator, pixels_done);
    save(folder, "rle_256x32_over_buffer_top_down.tga", joined(tga_head({.width = 256, .height = 32, .type = 10, .descriptor = 0x20, .id_length = 7}), over_buffer));
    save(folder, "rle_5x4_trailing_packets.tga", joined(rle, {0xFF, 1, 2, 3, 0x05}));
    // Broken run-length data: a run past the last pixel, a run without its pixel, a raw packet cut.
    bytes overrun = packets;
    overrun.insert(overrun.begin(), {0x81, 7, 7, 7});
    save(folder, "rle_5x4_overruns.tga", joined(tga_head({.width = 5, .height = 4, .type = 10}), overrun));
    save(folder, "rle_5x4_top_down_overruns.tga", joined(tga_head({.width = 5, .height = 4, .type = 10, .descriptor = 0x20}), overrun));
    save(folder, "rle_4x2_run_cut.tga", joined(tga_head({.width = 4, .height = 2, .type = 10}), {0x83, 1, 2, 3, 0x83, 4, 5}));
    save(folder, "rle_4x2_raw_cut.tga", joined(tga_head({.width = 4, .height = 2, .type = 10}), {0x02, 1, 1, 1, 2, 2, 2, 3, 3, 3, 0x04, 4, 4, 4, 5, 5}));
    save(folder, "rle_5x4_top_down_cut.tga", cut(joined(tga_head({.width = 5, .height = 4, .type = 10, .descriptor = 0x20}), packets), 18 + packets.size() - 2));
    save(folder, "rle_no_pixel_data.tga", tga_head({.width = 5, .height = 4, .type = 10, .id_length = 2}));

    // Headers zub refuses.
    save(folder, "refused_grey.tga", joined(tga_head({.width = 2, .height = 2, .type = 3}), {1, 2, 3, 4}));
    save(folder, "refused_depth_32.tga", joined(tga_head({.width = 2, .height = 1, .depth = 32}), {1, 2, 3, 4, 5, 6, 7, 8}));
    save(folder, "refused_width_0.tga", joined(tga_head({.width = 0, .height = 2}), {1, 2, 3}));
    save(folder, "refused_width_2049.tga", joined(tga_head({.width = 2049, .height = 1, .type = 10}), {0xFF, 1, 2, 3}));
    save(folder, "refused_height_negative.tga", joined(tga_head({.width = 2, .height = -3}), {1, 2, 3}));
    save(folder, "empty.tga", {});
}

// The pattern check takes, for each x from 2 to 8 and each bit count from 1 to 4 in turn, x * x
// indices (low bits of a byte each) and then the pattern's bytes; a short input is repeated.
void pattern_seeds(const std::filesystem::path& folder) {
    save(folder, "zero", {0});
    save(folder, "all_ones", {0xFF});
    save(folder, "nibbles", {0x0F, 0xF0, 0x3C});
    bytes counting;
    for (int i = 0; i < 256; ++i) counting.push_back(static_cast<std::uint8_t>(i));
    save(folder, "counting", counting);
    std::mt19937 generator(5);
    bytes noise;
    for (int i = 0; i < 997; ++i) noise.push_back(static_cast<std::uint8_t>(generator()));
    save(folder, "noise", noise);
    // Every block with its largest index at its last pixel only, and patterns with all unused bits set.
    bytes last_largest;
    for (int x = 2; x <= 8; ++x) {
        for (int bits = 1; bits <= 4; ++bits) {
            const int n = x * x;
            for (int i = 0; i < n - 1; ++i) last_largest.push_back(static_cast<std::uint8_t>(generator() % ((1u << bits) - 1)));
            last_largest.push_back(static_cast<std::uint8_t>((1 << bits) - 1));
            for (int i = 0; i < (n * bits + 7) / 8; ++i) last_largest.push_back(0xFF);
        }
    }
    save(folder, "largest_last", last_largest);
}

// A stream of whole records for a W x H picture, random indices below colours and K colours each.
bytes stream(int width, int height, int x, int colours, int used_colours, unsigned seed) {
    std::mt19937 generator(seed);
    bytes out;
    put16(out, width);
    put16(out, height);
    out.push_back(static_cast<std::uint8_t>(x));
    out.push_back(static_cast<std::uint8_t>(colours));
    const int bits = colours == 2 ? 1 : colours == 4 ? 2 : colours == 8 ? 3 : 4;
    for (int block = 0; block < (width / x) * (height / x); ++block) {
        bytes pattern(static_cast<std::size_t>((x * x * bits + 7) / 8), 0);
        int largest = 0;
        for (int i = 0; i < x * x; ++i) {
            const int index = static_cast<int>(generator() % static_cast<unsigned>(used_colours));
            if (index > largest) largest = index;
            for (int bit = 0; bit < bits; ++bit) {
                const int position = i * bits + bit;
                if ((index >> bit & 1) != 0) pattern[static_cast<std::size_t>(position / 8)] |= static_cast<std::uint8_t>(1 << (position % 8));
            }
        }
        out.insert(out.end(), pattern.begin(), pattern.end());
        for (int c = 0; c < 3 * (largest + 1); ++c) out.push_back(static_cast<std::uint8_t>(generator()));
    }
    return out;
}

void stream_seeds(const std::filesystem::path& folder) {
    // The worked stream of docs/FORMAT.md.
    save(folder, "worked_2x2.zub", {0x02, 0x00, 0x02, 0x00, 0x02, 0x02, 0x02, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60});
    const int colour_counts[] = {2, 4, 8, 16};
    for (int x = 2; x <= 8; ++x) {
        const int colours = colour_counts[x % 4];
        const bytes whole = stream(3 * x, 2 * x, x, colours, colours, static_cast<unsigned>(x));
        char name[32];
        std::snprintf(name, sizeof name, "x%d_y%d.zub", x, colours);
        save(folder, name, whole);
        std::snprintf(name, sizeof name, "x%d_y%d_cut.zub", x, colours);
        if (x % 2 == 0) save(folder, name, cut(whole, whole.size() * 2 / 3));
    }
    save(folder, "x4_y16_few_colours.zub", stream(8, 8, 4, 16, 3, 20));
    bytes trailing = stream(4, 4, 2, 4, 4, 21);
    trailing.insert(trailing.end(), {0xAA, 0xBB, 0xCC});
    save(folder, "x2_y4_trailing_bytes.zub", trailing);
    save(folder, "wide_2048x2.zub", stream(2048, 2, 2, 2, 2, 22));
    save(folder, "empty_picture.zub", stream(0, 0, 5, 8, 8, 23));
    save(folder, "header_only.zub", cut(stream(6, 6, 3, 4, 4, 24), 6));
    save(folder, "bad_header.zub", {0x03, 0x00, 0x02, 0x00, 0x02, 0x03, 0x00});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_corpus FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    tga_seeds(folder / "tga_reader");
    pattern_seeds(folder / "pattern");
    stream_seeds(folder / "stream_decoder");
    return 0;
}
