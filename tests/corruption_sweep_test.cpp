// Damaged input, every way a small file can be damaged: a stream written by zub and small TGA files of
// every layout zub takes, each cut at every length and with every byte flipped and replaced by 0x00,
// 0xFF and a random value. Each version is run through unzub or zub in a folder of its own; it must
// end in time with a complete output or with a message and no output, and leave nothing else behind.
// In the sanitizer build a memory or undefined-behaviour fault anywhere in the programs fails it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <thread>

#include "formats/pattern.h"
#include "tests/support/program_runner.h"
#include "tests/support/tga_fixture.h"
#include "tests/support/watched_run.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using zub_test::picture;
namespace fs = std::filesystem;

constexpr auto run_limit = std::chrono::seconds(5);  // a run on a file this small takes milliseconds
constexpr unsigned random_seed = 20261223;
constexpr int runs_at_once = 4;
const bytes earlier_output = {'o', 'l', 'd'};  // no real output is three bytes long

std::string message(const std::string& line) { return "\n" + line + "\n\n\n"; }

int u16(const bytes& data, std::size_t at) { return data[at] | data[at + 1] << 8; }
int s16(const bytes& data, std::size_t at) { return static_cast<std::int16_t>(u16(data, at)); }

std::string hex(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

struct damaged {
    std::string what;
    bytes data;
};

// The whole file, every cut, and every byte changed four ways (changes that leave the byte as it was
// are the whole file again and are left out).
std::vector<damaged> damaged_versions(const bytes& whole) {
    std::vector<damaged> versions{{"the whole file", whole}};
    for (std::size_t length = 0; length < whole.size(); ++length) {
        versions.push_back({"cut to " + std::to_string(length) + " bytes", bytes(whole.begin(), whole.begin() + static_cast<long>(length))});
    }
    std::mt19937 generator(random_seed);
    for (std::size_t at = 0; at < whole.size(); ++at) {
        const int random_value = static_cast<int>(generator() & 0xFF);
        const struct {
            int value;
            std::string how;
        } changes[] = {{whole[at] ^ 0xFF, "flipped"},
                       {0x00, "set"},
                       {0xFF, "set"},
                       {random_value, "set (random, seed " + std::to_string(random_seed) + ")"}};
        for (const auto& change : changes) {
            if (change.value == whole[at]) continue;
            bytes data = whole;
            data[at] = static_cast<std::uint8_t>(change.value);
            versions.push_back({"byte " + std::to_string(at) + " (" + hex(whole[at]) + ") " + change.how + " to " + hex(change.value), data});
        }
    }
    return versions;
}

// What one program must do with one damaged file: given the file, what is wrong with the run (empty
// when nothing is).
struct program_under_test {
    std::string binary;
    std::string input_name;
    std::string output_name;
    std::vector<std::string> arguments;
    std::string (*judge)(const bytes& input, const zub_test::watched_result& result, const std::optional<bytes>& output);
};

std::string judge_refusal(const std::string& expected_message, const zub_test::watched_result& result,
                          const std::optional<bytes>& output) {
    if (result.exit_status != 1 || !result.out.ends_with(message(expected_message))) {
        return "expected exit status 1 and the message '" + expected_message + "'";
    }
    if (output) return "an output of " + std::to_string(output->size()) + " bytes was left";
    return "";
}

// unzub decodes every stream whose header is sound, however little follows it.
std::string judge_unzub(const bytes& input, const zub_test::watched_result& result, const std::optional<bytes>& output) {
    if (input.size() < 6) return judge_refusal("Unable to read 'PIC.ZUB': the file ends before its stream header.", result, output);
    const int width = s16(input, 0), height = s16(input, 2), x = input[4], y = input[5];
    const bool sound = x >= 2 && x <= 8 && zub::bits_per_index(y) != 0 && width >= 0 && width <= 2048 &&
                       height >= 0 && height <= 2048 && width % x == 0 && height % x == 0;
    if (!sound) return judge_refusal("Unable to read 'PIC.ZUB': its header is not that of a ZUB stream.", result, output);
    if (result.exit_status != 0) return "expected the picture of the stream's " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (!output) return "exit status 0 but no picture";
    bytes header = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, input[0], input[1], input[2], input[3], 24, 0};
    const std::size_t size = 18 + 3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (output->size() != size) return "a picture of " + std::to_string(output->size()) + " bytes, not " + std::to_string(size);
    if (!std::equal(header.begin(), header.end(), output->begin())) return "a picture whose TGA header is not that of the stream";
    return "";
}

// Empty when the stream is exactly its header's blocks: each record the pattern and the colours its
// indices use, unused pattern bits zero, nothing after the last record.
std::string stream_fault(const bytes& stream, int coded_width, int coded_height, int x, int y) {
    if (stream.size() < 6) return "a stream of " + std::to_string(stream.size()) + " bytes";
    if (s16(stream, 0) != coded_width || s16(stream, 2) != coded_height || stream[4] != x || stream[5] != y) {
        return "stream header " + std::to_string(s16(stream, 0)) + " x " + std::to_string(s16(stream, 2)) + ", x " +
               std::to_string(stream[4]) + ", y " + std::to_string(stream[5]) + ", expected " + std::to_string(coded_width) + " x " +
               std::to_string(coded_height);
    }
    const int bits = zub::bits_per_index(y);
    const int pattern_bytes = zub::pattern_byte_count(x, bits);
    const int used_bits = (x * x * bits) % 8;
    std::size_t at = 6;
    for (int block = 0; block < coded_width / x * (coded_height / x); ++block) {
        if (at + static_cast<std::size_t>(pattern_bytes) > stream.size()) return "the stream ends in block " + std::to_string(block);
        if (used_bits != 0 && (stream[at + static_cast<std::size_t>(pattern_bytes) - 1] >> used_bits) != 0) {
            return "unused pattern bits set in block " + std::to_string(block);
        }
        std::uint8_t indices[64];
        int colours = 0;
        zub::unpack_pattern(x, bits, stream.data() + at, indices, colours);
        at += static_cast<std::size_t>(pattern_bytes + 3 * colours);
        if (at > stream.size()) return "the stream ends in the palette of block " + std::to_string(block);
    }
    if (at != stream.size()) return std::to_string(stream.size() - at) + " bytes after the last record";
    return "";
}

// Whether the ID field, the colour map and the pixel data the run needs are all in the file, by the
// rules of the README: the rows to be coded of a bottom-up file, all rows of a top-down one; for
// run-length data no packet may reach past the last pixel.
bool tga_holds_what_is_coded(const bytes& file, int x) {
    const int width = s16(file, 12), height = s16(file, 14);
    const bool top_down = (file[17] & 0x20) != 0;
    const std::size_t map_bytes = file[1] != 0 ? static_cast<std::size_t>(u16(file, 5)) * ((file[7] + 7u) / 8u) : 0;
    const std::size_t data_start = 18 + file[0] + map_bytes;
    if (data_start > file.size()) return false;
    const long needed = static_cast<long>(width) * (top_down ? height : height / x * x);
    const long last = static_cast<long>(width) * height;
    if (file[2] == 2) return file.size() - data_start >= static_cast<std::size_t>(needed) * 3;
    std::size_t at = data_start;
    for (long pixels = 0; pixels < needed;) {
        if (at >= file.size()) return false;
        const int header = file[at++];
        const int count = (header & 0x7F) + 1;
        const std::size_t packet_bytes = (header & 0x80) != 0 ? 3 : 3u * static_cast<std::size_t>(count);
        if (pixels + count > last || at + packet_bytes > file.size()) return false;
        at += packet_bytes;
        pixels += count;
    }
    return true;
}

constexpr int tga_x = 2, tga_y = 2;

// zub's answer follows the README's table of tests, in its order.
std::string judge_zub(const bytes& input, const zub_test::watched_result& result, const std::optional<bytes>& output) {
    if (input.size() < 18) return judge_refusal("Unable to read 'PIC.TGA': the file ends before its header.", result, output);
    const int width = s16(input, 12), height = s16(input, 14);
    if ((input[2] != 2 && input[2] != 10) || width < 1 || width > 2048 || height < 1 || height > 2048) {
        return judge_refusal("Original graphics must be in TARGA uncompressed format and\nless than 2048x2048", result, output);
    }
    if (input[16] != 24) return judge_refusal("This version of ZUB only works on 24-bit TARGA files.", result, output);
    if (!tga_holds_what_is_coded(input, tga_x)) {
        return judge_refusal("Unable to read 'PIC.TGA': the file ends before its pixel data.", result, output);
    }
    if (result.exit_status != 0) return "expected a stream";
    if (!output) return "exit status 0 but no stream";
    const int coded_width = width / tga_x * tga_x, coded_height = height / tga_x * tga_x;
    std::string fault = stream_fault(*output, coded_width, coded_height, tga_x, tga_y);
    const std::string report = "Compressed file size: " + std::to_string(coded_width) + " x " + std::to_string(coded_height);
    const std::size_t line = result.out.find(report);
    const std::size_t line_end = result.out.find('\n', line);
    if (line == std::string::npos || line_end == std::string::npos ||
        !result.out.substr(line, line_end - line).ends_with(" " + std::to_string(output->size()) + " bytes")) {
        fault += std::string(fault.empty() ? "" : "; ") + "the report does not give the stream's size";
    }
    return fault;
}

// Runs every damaged version of the file, a few at a time, each in a fresh folder; before every other
// run an earlier file stands under the output's name, which a failing run must leave as it was.
void sweep(const program_under_test& program, const bytes& whole) {
    const std::vector<damaged> versions = damaged_versions(whole);
    std::vector<std::string> faults(versions.size());
    std::vector<std::chrono::steady_clock::duration> took(versions.size());
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i = next++; i < versions.size(); i = next++) {
            const damaged& version = versions[i];
            zub_test::scratch_folder folder;
            zub_test::write_file(folder.path / program.input_name, version.data);
            const bool earlier = i % 2 == 1;
            if (earlier) zub_test::write_file(folder.path / program.output_name, earlier_output);
            const zub_test::watched_result result =
                zub_test::run_watched(program.binary, program.arguments, {.directory = folder.path.string()}, run_limit);
            took[i] = result.took;
            std::vector<std::string> problems;
            if (const std::string report = zub_test::standard_error_fault(result); !report.empty()) problems.push_back(report);
            if (result.timed_out || result.exit_status < 0) problems.push_back(zub_test::describe_ending(result));
            std::optional<bytes> output;
            if (fs::exists(folder.path / program.output_name)) output = zub_test::read_file(folder.path / program.output_name);
            const bool kept_earlier = earlier && output == earlier_output;
            if (earlier && result.exit_status != 0 && !kept_earlier) problems.push_back("the earlier file of the output's name was not kept");
            if (problems.empty()) {
                if (const std::string verdict = program.judge(version.data, result, kept_earlier ? std::nullopt : output); !verdict.empty()) {
                    problems.push_back(verdict);
                }
            }
            if (!fs::exists(folder.path / program.input_name) || zub_test::read_file(folder.path / program.input_name) != version.data) {
                problems.push_back("the input was changed");
            }
            std::vector<std::string> expected_files = {program.input_name};
            if (output) expected_files.push_back(program.output_name);
            std::sort(expected_files.begin(), expected_files.end());
            const std::vector<std::string> left = zub_test::folder_contents(folder.path);
            if (left != expected_files) {
                std::string names = "files left:";
                for (const std::string& name : left) names += " " + name;
                problems.push_back(names);
            }
            for (const std::string& problem : problems) faults[i] += (faults[i].empty() ? "" : "; ") + problem;
            if (!faults[i].empty()) faults[i] += "\n  " + zub_test::describe_ending(result) + ", standard output:\n" + result.out;
        }
    };
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int i = 0; i < runs_at_once; ++i) workers.emplace_back(worker);
    for (std::thread& thread : workers) thread.join();
    const auto elapsed = std::chrono::steady_clock::now() - start;

    int failed = 0;
    for (std::size_t i = 0; i < versions.size(); ++i) {
        if (faults[i].empty()) continue;
        if (++failed <= 20) ADD_FAILURE() << versions[i].what << " (" << versions[i].data.size() << " bytes): " << faults[i];
    }
    EXPECT_EQ(failed, 0) << "of " << versions.size() << " damaged versions failed (the first 20 are shown)";
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    std::cout << versions.size() << " runs, " << runs_at_once << " at a time, in " << duration_cast<milliseconds>(elapsed).count()
              << " ms; the slowest took " << duration_cast<milliseconds>(*std::max_element(took.begin(), took.end())).count() << " ms\n";
}

const program_under_test unzub_program{UNZUB_BINARY, "PIC.ZUB", "PIC.TGA", {"PIC.ZUB"}, judge_unzub};
const program_under_test zub_program{ZUB_BINARY, "PIC.TGA", "PIC.ZUB", {"PIC.TGA", std::to_string(tga_x), std::to_string(tga_y)}, judge_zub};

TEST(CorruptStreams, UnzubOnEveryDamageToAStreamOfBlockSize2) {
    zub_test::scratch_folder folder;
    const bytes stream = zub_test::coded_stream(ZUB_BINARY, folder.path, zub_test::random_picture(10, 6, 12, 31), 2, 4);
    ASSERT_EQ(stream_fault(stream, 10, 6, 2, 4), "");  // five blocks a band, three bands
    sweep(unzub_program, stream);
}

TEST(CorruptStreams, UnzubOnEveryDamageToAStreamOfBlockSize3) {
    zub_test::scratch_folder folder;
    // The coded width drops a column; three bits an index leave bits over in each pattern's last byte.
    const bytes stream = zub_test::coded_stream(ZUB_BINARY, folder.path, zub_test::random_picture(10, 6, 12, 32), 3, 8);
    ASSERT_GT(stream.size(), 6u + 6 * 4);
    ASSERT_EQ(stream_fault(stream, 9, 6, 3, 8), "");
    sweep(unzub_program, stream);
}

// A 5 x 3 picture, coded with x = 2 to its bottom-left 4 x 2 pixels. Rows bottom first:
//   A A A B C
//   C C D D D
//   E E E F G
// so the packets of a run-length file run across row ends and hold raw pixels singly and in pairs.
const zub::rgb_value A{{0x10, 0x20, 0x30}}, B{{0x41, 0x52, 0x63}}, C{{0x7F, 0x80, 0x81}}, D{{0xFE, 0x01, 0x99}},
    E{{0x05, 0xC4, 0x3A}}, F{{0xD0, 0x0D, 0x60}}, G{{0xAA, 0x55, 0xF0}};
const picture five_by_three{5, 3, {A, A, A, B, C, C, C, D, D, D, E, E, E, F, G}};

picture upside_down(const picture& image) {
    picture flipped{image.width, image.height, {}};
    for (int row = image.height - 1; row >= 0; --row) {
        for (int column = 0; column < image.width; ++column) flipped.pixels.push_back(image.at(row, column));
    }
    return flipped;
}

void put(bytes& data, const zub::rgb_value& pixel) { data.insert(data.end(), std::begin(pixel.component), std::end(pixel.component)); }
void put_run(bytes& data, int count, const zub::rgb_value& pixel) {
    data.push_back(static_cast<std::uint8_t>(0x80 | (count - 1)));
    put(data, pixel);
}
void put_raw(bytes& data, std::initializer_list<zub::rgb_value> pixels) {
    data.push_back(static_cast<std::uint8_t>(pixels.size() - 1));
    for (const zub::rgb_value& pixel : pixels) put(data, pixel);
}

// The TGA header of the picture with the given image type and descriptor, pixel data left off.
bytes header_of(std::uint8_t type, std::uint8_t descriptor) {
    bytes data = zub_test::tga_bytes(five_by_three, {.descriptor = descriptor});
    data.resize(18);
    data[2] = type;
    return data;
}

struct tga_layout {
    const char* name;
    bytes file;
};

std::vector<tga_layout> tga_layouts() {
    bytes run_length = header_of(10, 0x00);
    put_run(run_length, 3, A), put_raw(run_length, {B}), put_run(run_length, 3, C), put_run(run_length, 3, D);
    put_run(run_length, 3, E), put_raw(run_length, {F, G});
    bytes run_length_top_down = header_of(10, 0x20);
    put_run(run_length_top_down, 3, E), put_raw(run_length_top_down, {F, G}), put_run(run_length_top_down, 2, C);
    put_run(run_length_top_down, 3, D), put_run(run_length_top_down, 3, A), put_raw(run_length_top_down, {B, C});

    bytes with_id = zub_test::tga_bytes(five_by_three);
    with_id[0] = 4;
    with_id.insert(with_id.begin() + 18, {'N', 'O', 'T', 'E'});
    bytes with_map = zub_test::tga_bytes(five_by_three);
    with_map[1] = 1;  // three 15-bit entries, two bytes each
    with_map[5] = 3;
    with_map[7] = 15;
    with_map.insert(with_map.begin() + 18, {0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C});
    return {
        {"Raw", zub_test::tga_bytes(five_by_three)},
        {"RunLength", run_length},
        {"RawTopDown", zub_test::tga_bytes(upside_down(five_by_three), {.descriptor = 0x20})},
        {"RunLengthTopDown", run_length_top_down},
        {"IdField", with_id},
        {"ColourMap", with_map},
    };
}

void PrintTo(const tga_layout& layout, std::ostream* out) { *out << layout.name; }

class CorruptTga : public testing::TestWithParam<tga_layout> {};

TEST_P(CorruptTga, ZubOnEveryDamageToTheFile) {
    // The undamaged file must code to the stream of the plain file, or the sweep starts from a wrong file.
    zub_test::scratch_folder folder;
    zub_test::write_file(folder.path / "PLAIN.TGA", zub_test::tga_bytes(five_by_three));
    zub_test::write_file(folder.path / "PIC.TGA", GetParam().file);
    const std::string x = std::to_string(tga_x), y = std::to_string(tga_y);
    ASSERT_EQ(zub_test::run_program(ZUB_BINARY, {"PLAIN.TGA", x, y}, {.directory = folder.path.string()}).exit_status, 0);
    ASSERT_EQ(zub_test::run_program(ZUB_BINARY, {"PIC.TGA", x, y}, {.directory = folder.path.string()}).exit_status, 0);
    ASSERT_EQ(zub_test::read_file(folder.path / "PIC.ZUB"), zub_test::read_file(folder.path / "PLAIN.ZUB"));
    sweep(zub_program, GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(Layouts, CorruptTga, testing::ValuesIn(tga_layouts()),
                         [](const testing::TestParamInfo<tga_layout>& info) { return std::string(info.param.name); });

}  // namespace
