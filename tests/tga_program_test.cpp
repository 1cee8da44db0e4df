// zub on TGA files as they come: ID fields, colour maps, run-length data, rows stored from the top down,
// image types it does not code, and such files cut short or fed through a pipe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#include "tests/support/program_runner.h"
#include "tests/support/tga_fixture.h"

namespace {

using zub_test::picture;
using zub_test::run_result;
using byte_vector = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

std::string message(const std::string& line) { return "\n" + line + "\n\n\n"; }
const std::string format_message = message("Original graphics must be in TARGA uncompressed format and\nless than 2048x2048");
const std::string depth_message = message("This version of ZUB only works on 24-bit TARGA files.");

struct layout {
    std::uint8_t type = 2;
    std::uint8_t descriptor = 0;
    int id_length = 0;
    std::uint8_t map_type = 0;
    int map_length = 0;
    std::uint8_t map_bits = 0;
    int depth = 24;
};

std::string describe(const layout& how) {
    return "type " + std::to_string(how.type) + ", descriptor " + std::to_string(how.descriptor) + ", ID " +
           std::to_string(how.id_length) + ", map " + std::to_string(how.map_length) + " x " + std::to_string(how.map_bits);
}

void put_pixel(byte_vector& bytes, const zub::rgb_value& pixel) {
    bytes.insert(bytes.end(), std::begin(pixel.component), std::end(pixel.component));
}

// Greedy run-length packets over the whole pixel sequence, across row ends.
byte_vector run_length(const std::vector<zub::rgb_value>& sequence) {
    byte_vector bytes;
    const std::size_t n = sequence.size();
    std::size_t i = 0;
    while (i < n) {
        std::size_t same = 1;
        while (same < 128 && i + same < n && sequence[i + same] == sequence[i]) ++same;
        if (same >= 2) {
            bytes.push_back(static_cast<std::uint8_t>(0x80 | (same - 1)));
            put_pixel(bytes, sequence[i]);
            i += same;
            continue;
        }
        std::size_t count = 1;
        while (count < 128 && i + count < n && !(i + count + 1 < n && sequence[i + count] == sequence[i + count + 1])) ++count;
        bytes.push_back(static_cast<std::uint8_t>(count - 1));
        for (std::size_t k = 0; k < count; ++k) put_pixel(bytes, sequence[i + k]);
        i += count;
    }
    return bytes;
}

// The picture (rows bottom first, as a plain file holds them) stored the given way.
byte_vector tga_file(const picture& image, const layout& how) {
    byte_vector bytes = zub_test::tga_bytes(image, {.depth = how.depth, .descriptor = how.descriptor});
    bytes.resize(18);
    bytes[0] = static_cast<std::uint8_t>(how.id_length);
    bytes[1] = how.map_type;
    bytes[2] = how.type;
    bytes[5] = static_cast<std::uint8_t>(how.map_length & 0xFF);
    bytes[6] = static_cast<std::uint8_t>(how.map_length >> 8);
    bytes[7] = how.map_bits;
    const int map_bytes = how.map_type != 0 ? how.map_length * ((how.map_bits + 7) / 8) : 0;
    for (int i = 0; i < how.id_length + map_bytes; ++i) bytes.push_back(static_cast<std::uint8_t>(0x30 + i * 11));
    std::vector<zub::rgb_value> sequence;
    const bool top_down = (how.descriptor & 0x20) != 0;
    for (int i = 0; i < image.height; ++i) {
        const int row = top_down ? image.height - 1 - i : i;
        for (int c = 0; c < image.width; ++c) sequence.push_back(image.at(row, c));
    }
    if (how.type == 10) {
        const byte_vector packets = run_length(sequence);
        bytes.insert(bytes.end(), packets.begin(), packets.end());
    } else {
        for (const zub::rgb_value& pixel : sequence) put_pixel(bytes, pixel);
    }
    return bytes;
}

class ZubTgaFiles : public testing::Test {
protected:
    zub_test::scratch_folder folder;

    run_result zub(const std::vector<std::string>& arguments) {
        return zub_test::run_program(ZUB_BINARY, arguments, {.directory = folder.path.string()});
    }
    void put(const std::string& name, const byte_vector& bytes) { zub_test::write_file(folder.path / name, bytes); }
    std::vector<std::string> files() { return zub_test::folder_contents(folder.path); }

    // Feeds bytes to zub through a FIFO named name.
    run_result zub_through_pipe(const std::string& name, const byte_vector& bytes, const std::string& x, const std::string& y) {
        put("FEED.DATA", bytes);
        const fs::path pipe = folder.path / name;
        if (mkfifo(pipe.c_str(), 0600) != 0) return {};
        const std::string command = "cat " + (folder.path / "FEED.DATA").string() + " > " + pipe.string() + " 2>/dev/null &";
        if (std::system(command.c_str()) != 0) return {};
        run_result result = zub({name, x, y});
        fs::remove(folder.path / "FEED.DATA");
        return result;
    }
};

TEST_F(ZubTgaFiles, ImageTypesOtherThanRawAndRunLengthTrueColourAreRefused) {
    const picture image = zub_test::random_picture(4, 4, 3, 2);
    const struct {
        layout how;
        std::string output;
    } cases[] = {
        {{.type = 0}, format_message},  // no pixel data
        {{.type = 1, .map_type = 1, .map_length = 2, .map_bits = 24}, format_message},  // colour-mapped
        {{.type = 3}, format_message},  // grey
        {{.type = 9}, format_message},  // run-length colour-mapped
        {{.type = 11}, format_message},  // run-length grey
        {{.type = 32}, format_message},
        {{.type = 130}, format_message},  // 2 with a high bit is not 2
        {{.type = 1, .depth = 8}, format_message},  // the type is tested before the depth
        {{.type = 10, .depth = 32}, depth_message},
        {{.type = 2, .depth = 16}, depth_message},
    };
    for (const auto& test : cases) {
        put("PIC.TGA", tga_file(image, test.how));
        const run_result result = zub({"PIC.TGA", "2", "4"});
        EXPECT_EQ(result.output, test.output) << describe(test.how) << ", depth " << test.how.depth;
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(files(), std::vector<std::string>{"PIC.TGA"});
    }
}

// A 9 x 7 picture of few colours (so runs are common and cross row ends), coded with x = 2 and x = 3:
// the coded height drops one row, which must be the picture's top row whichever way it is stored.
TEST_F(ZubTgaFiles, EveryLayoutOfAPictureGivesTheStreamOfItsPlainFile) {
    const picture image = zub_test::random_picture(9, 7, 2, 4);
    const layout layouts[] = {
        {.id_length = 26},
        {.id_length = 3, .map_type = 1, .map_length = 7, .map_bits = 15},
        {.map_type = 0, .map_length = 7, .map_bits = 24},  // lengths without a map: no bytes
        {.type = 10},
        {.type = 10, .id_length = 200, .map_type = 1, .map_length = 3, .map_bits = 32},
        {.descriptor = 0x20},
        {.type = 10, .descriptor = 0x20, .id_length = 9},
        {.descriptor = 0x10},  // bit 4 (right to left) is ignored
        {.type = 10, .descriptor = 0x38, .id_length = 1},
    };
    for (const char* x : {"2", "3"}) {
        put("PLAIN.TGA", zub_test::tga_bytes(image));
        ASSERT_EQ(zub({"PLAIN.TGA", x, "2"}).exit_status, 0);
        const byte_vector expected = zub_test::read_file(folder.path / "PLAIN.ZUB");
        for (const layout& how : layouts) {
            put("PIC.TGA", tga_file(image, how));
            const run_result result = zub({"PIC.TGA", x, "2"});
            EXPECT_EQ(result.exit_status, 0) << describe(how) << ": " << result.output;
            EXPECT_EQ(zub_test::read_file(folder.path / "PIC.ZUB"), expected) << describe(how) << ", x = " << x;
        }
    }
}

// A raw file is measured before anything is drawn: the ID field and the colour map count, and a top-down
// file needs all its rows, since the rows the coding drops are its first.
TEST_F(ZubTgaFiles, ShortRawFilesAreRefusedBeforeTheScreen) {
    const picture image = zub_test::random_picture(5, 5, 4, 6);
    const layout prefix_bottom_up{.id_length = 12, .map_type = 1, .map_length = 2, .map_bits = 24};
    const layout prefix_top_down{.descriptor = 0x20, .id_length = 12, .map_type = 1, .map_length = 2, .map_bits = 24};
    const std::size_t data_start = 18 + 12 + 6;
    const std::size_t four_rows = data_start + 4 * 5 * 3;  // x = 2 codes four of the five rows
    const std::string short_message = message("Unable to read 'PIC.TGA': the file ends before its pixel data.");
    const struct {
        layout how;
        std::size_t keep;
        bool coded;
    } cases[] = {
        {prefix_bottom_up, data_start - 1, false},
        {prefix_bottom_up, four_rows - 1, false},
        {prefix_bottom_up, four_rows, true},
        {prefix_top_down, four_rows, false},
        {prefix_top_down, four_rows + 14, false},
        {prefix_top_down, four_rows + 15, true},
    };
    for (const auto& test : cases) {
        byte_vector bytes = tga_file(image, test.how);
        bytes.resize(test.keep);
        put("PIC.TGA", bytes);
        const run_result result = zub({"PIC.TGA", "2", "4"});
        if (test.coded) {
            EXPECT_EQ(result.exit_status, 0) << describe(test.how) << ", " << test.keep << " bytes: " << result.output;
            fs::remove(folder.path / "PIC.ZUB");
        } else {
            EXPECT_EQ(result.output, short_message) << describe(test.how) << ", " << test.keep << " bytes";
            EXPECT_EQ(result.exit_status, 1);
        }
        EXPECT_EQ(files(), std::vector<std::string>{"PIC.TGA"});
    }
}

// Run-length data is found short or overrunning while it is read: the message then stands below the
// title, and no stream (nor a temporary file) is left.
TEST_F(ZubTgaFiles, BrokenRunLengthDataLeavesNoStream) {
    const picture image = zub_test::random_picture(6, 6, 3, 8);
    const std::string short_line = "\nUnable to read 'PIC.TGA': the file ends before its pixel data.\n\n\n";
    for (const std::uint8_t descriptor : std::initializer_list<std::uint8_t>{0x00, 0x20}) {
        const byte_vector whole = tga_file(image, {.type = 10, .descriptor = descriptor, .id_length = 5});
        byte_vector overrun = whole;
        overrun.push_back(0x81);  // a run the picture has no room for ...
        overrun.insert(overrun.end(), {1, 2, 3});
        byte_vector last_run_longer = tga_file(zub_test::random_picture(6, 6, 1, 8), {.type = 10, .descriptor = descriptor});
        last_run_longer[18] = 0xA4;  // ... or the last run of a one-colour picture, 37 pixels of 36
        const struct {
            std::string name;
            byte_vector bytes;
        } cases[] = {
            {"cut in the last packet", byte_vector(whole.begin(), whole.end() - 1)},
            {"cut in the ID field", byte_vector(whole.begin(), whole.begin() + 20)},
            {"packet past the last pixel", last_run_longer},
        };
        for (const auto& test : cases) {
            put("PIC.TGA", test.bytes);
            const run_result result = zub({"PIC.TGA", "2", "4"});
            EXPECT_EQ(result.exit_status, 1) << test.name << ", descriptor " << int{descriptor};
            EXPECT_NE(result.output.find(short_line), std::string::npos) << test.name << ": " << result.output;
            EXPECT_EQ(files(), std::vector<std::string>{"PIC.TGA"}) << test.name;
        }
        // Packets after the last pixel are never read.
        put("PIC.TGA", overrun);
        EXPECT_EQ(zub({"PIC.TGA", "2", "4"}).exit_status, 0) << "descriptor " << int{descriptor};
        fs::remove(folder.path / "PIC.ZUB");
    }
}

// A pipe cannot be read from its end back: a top-down picture from one is refused before the screen is
// drawn. Bottom-up files, raw or run-length, ID field and all, are read straight through.
TEST_F(ZubTgaFiles, PipesCarryBottomUpFilesOnly) {
    const picture image = zub_test::random_picture(8, 6, 3, 12);
    put("PLAIN.TGA", zub_test::tga_bytes(image));
    ASSERT_EQ(zub({"PLAIN.TGA", "2", "4"}).exit_status, 0);
    const byte_vector expected = zub_test::read_file(folder.path / "PLAIN.ZUB");

    const run_result refused = zub_through_pipe("DOWN.TGA", tga_file(image, {.descriptor = 0x20}), "2", "4");
    EXPECT_EQ(refused.output,
              message("Unable to read 'DOWN.TGA': a picture stored from the top down cannot be read from a pipe."));
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_FALSE(fs::exists(folder.path / "DOWN.ZUB"));

    const layout bottom_up[] = {{.type = 10, .id_length = 30, .map_type = 1, .map_length = 1000, .map_bits = 24},
                                {.id_length = 255}};
    for (const layout& how : bottom_up) {
        fs::remove(folder.path / "UP.TGA");
        const run_result coded = zub_through_pipe("UP.TGA", tga_file(image, how), "2", "4");
        EXPECT_EQ(coded.exit_status, 0) << describe(how) << ": " << coded.output;
        EXPECT_EQ(zub_test::read_file(folder.path / "UP.ZUB"), expected) << describe(how);
    }
}

}  // namespace
