// The TGA row source: the ID field and colour map passed over, run-length data decoded, and the rows
// handed out from the bottom of the picture up whichever way the file stores them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "formats/tga.h"
#include "tests/support/tga_fixture.h"

namespace {

using zub::read_status;
using zub::rgb_value;
using pixels = std::vector<rgb_value>;
using byte_vector = std::vector<std::uint8_t>;

// Distinct bytes in every component, so a shifted, swapped or repeated pixel shows.
rgb_value px(int n) {
    return {{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(0x80 ^ (n * 3)), static_cast<std::uint8_t>(255 - n)}};
}

void put_pixel(byte_vector& bytes, const rgb_value& pixel) {
    bytes.insert(bytes.end(), std::begin(pixel.component), std::end(pixel.component));
}

// Packets written by hand.
void run(byte_vector& bytes, int count, const rgb_value& pixel) {
    bytes.push_back(static_cast<std::uint8_t>(0x80 | (count - 1)));
    put_pixel(bytes, pixel);
}
void raw(byte_vector& bytes, const pixels& values) {
    bytes.push_back(static_cast<std::uint8_t>(values.size() - 1));
    for (const rgb_value& pixel : values) put_pixel(bytes, pixel);
}

using layout = zub_test::tga_layout;

bool top_down(const layout& file) { return (file.descriptor & 0x20) != 0; }

byte_vector tga_file(layout file, const byte_vector& data) {
    file.map_first = 1;
    return zub_test::tga_file_bytes(file, data);
}

// The rows as the file stores them: the picture's rows (bottom first) turned over for a top-down file.
pixels stored_order(const std::vector<pixels>& picture, bool top) {
    pixels sequence;
    for (std::size_t i = 0; i < picture.size(); ++i) {
        const pixels& row = picture[top ? picture.size() - 1 - i : i];
        sequence.insert(sequence.end(), row.begin(), row.end());
    }
    return sequence;
}

byte_vector raw_data(const pixels& sequence) {
    byte_vector bytes;
    for (const rgb_value& pixel : sequence) put_pixel(bytes, pixel);
    return bytes;
}

// Run-length packets of random lengths (1 to 128, runs where the pixels allow), across row ends.
byte_vector run_length_data(const pixels& sequence, unsigned seed) {
    std::mt19937 generator(seed);
    byte_vector bytes;
    std::size_t i = 0;
    while (i < sequence.size()) {
        std::size_t same = 1;
        while (same < 128 && i + same < sequence.size() && sequence[i + same] == sequence[i]) ++same;
        if (same >= 2 && generator() % 4 != 0) {
            const auto count = 1 + generator() % same;
            run(bytes, static_cast<int>(count), sequence[i]);
            i += count;
        } else {
            const std::size_t longest = std::min<std::size_t>(128, sequence.size() - i);
            const auto count = 1 + generator() % longest;
            raw(bytes, pixels(sequence.begin() + static_cast<long>(i), sequence.begin() + static_cast<long>(i + count)));
            i += count;
        }
    }
    return bytes;
}

// A picture with long and short stretches of one colour, rows listed from the bottom up.
std::vector<pixels> stretchy_picture(int width, int height, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<pixels> picture(static_cast<std::size_t>(height));
    rgb_value last = px(0);
    for (pixels& row : picture) {
        for (int c = 0; c < width; ++c) {
            if (generator() % 8 == 0) last = px(static_cast<int>(generator() % 250));
            row.push_back(last);
        }
    }
    return picture;
}

// The bytes as a regular file, which the run-length reader reads ahead in large pieces, or as a stream
// without a file behind it, read only as far as each step needs, as from a pipe.
struct input_file {
    input_file(const byte_vector& data, bool regular) : bytes(data) {
        if (regular) {
            file = std::tmpfile();
            if (file != nullptr && !bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
            if (file != nullptr) std::rewind(file);
        } else {
            if (bytes.empty()) bytes.push_back(0);  // fmemopen needs a byte; the header read fails all the same
            file = fmemopen(bytes.data(), data.size(), "rb");
        }
    }
    ~input_file() {
        if (file != nullptr) std::fclose(file);
    }
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    byte_vector bytes;
    std::FILE* file = nullptr;
};

struct rows_read {
    std::vector<pixels> rows;  // the rows handed out before the first failure
    read_status status = read_status::ok;  // of the first failure, ok if none
    friend bool operator==(const rows_read&, const rows_read&) = default;
};

rows_read read_from(std::FILE* file, const zub::tga_header& header, int count) {
    auto source = std::make_unique<zub::tga_source>();
    zub::start_tga_source(*source, file, header);
    rows_read result;
    auto row = std::make_unique<zub::band_row>();
    for (int r = 0; r < count; ++r) {
        result.status = zub::read_tga_row(*source, *row);
        if (result.status != read_status::ok) break;
        result.rows.emplace_back(row->begin(), row->begin() + header.width);
    }
    return result;
}

// The rows as the workers read them, each at its offset, here last row first.
rows_read read_at_offsets(const zub::tga_source& source, int width, int count) {
    std::vector<pixels> rows(static_cast<std::size_t>(count));
    std::vector<read_status> status(static_cast<std::size_t>(count));
    auto row = std::make_unique<zub::band_row>();
    for (int r = count - 1; r >= 0; --r) {
        int error = 0;
        status[static_cast<std::size_t>(r)] = zub::read_tga_row_at(source, r, *row, error);
        rows[static_cast<std::size_t>(r)].assign(row->begin(), row->begin() + width);
    }
    rows_read result;
    for (int r = 0; r < count && result.status == read_status::ok; ++r) {
        result.status = status[static_cast<std::size_t>(r)];
        if (result.status == read_status::ok) result.rows.push_back(rows[static_cast<std::size_t>(r)]);
    }
    return result;
}

// The rows as the workers read them, a band of rows at their offsets in one call, the last band
// first: the bands below the first row the reading in order failed at must hold those rows, and the
// band with that row must fail the same way.
void expect_bands_at_offsets(const zub::tga_source& source, int width, int count, const rows_read& in_order) {
    auto band = std::make_unique<zub::band_buffer>();
    const int failed_row = in_order.status == read_status::ok ? count : static_cast<int>(in_order.rows.size());
    for (const int size : {1, 2, 3, 8}) {
        for (int first = (count - 1) / size * size; first >= 0; first -= size) {
            const int rows = std::min(size, count - first);
            int error = 0;
            const read_status status = zub::read_tga_rows_at(source, first, rows, *band, error);
            SCOPED_TRACE(testing::Message() << "band of " << size << " rows from row " << first);
            if (first + rows <= failed_row) {
                ASSERT_EQ(status, read_status::ok);
                for (int r = 0; r < rows; ++r) {
                    const zub::band_row& row = (*band)[static_cast<std::size_t>(r)];
                    EXPECT_EQ(pixels(row.begin(), row.begin() + width), in_order.rows[static_cast<std::size_t>(first + r)]);
                }
            } else if (first <= failed_row) {
                EXPECT_EQ(status, in_order.status);
            }
        }
    }
}

rows_read read_rows_from(const byte_vector& bytes, int count, bool regular) {
    const input_file input(bytes, regular);
    if (input.file == nullptr) return {{}, read_status::read_error};
    zub::tga_header header{};
    if (zub::read_tga_header(input.file, header) != read_status::ok) return {{}, read_status::short_input};
    const rows_read in_order = read_from(input.file, header, count);
    // Uncompressed rows in a regular file can also be read on their own, at their offsets; those
    // must be the same rows, and a file cut short must fail at the same row.
    auto source = std::make_unique<zub::tga_source>();
    zub::start_tga_source(*source, input.file, header);
    const bool at_offsets = zub::tga_rows_at_offsets(*source);
    EXPECT_EQ(at_offsets, regular && !zub::tga_run_length(header));
    if (at_offsets) {
        EXPECT_TRUE(read_at_offsets(*source, header.width, count) == in_order) << "rows read at their offsets differ";
        expect_bands_at_offsets(*source, header.width, count, in_order);
    }
    return in_order;
}

// Reads both ways, which must agree; the result is that of the regular file.
rows_read read_rows(const byte_vector& bytes, int count) {
    const rows_read from_file = read_rows_from(bytes, count, true);
    const rows_read from_stream = read_rows_from(bytes, count, false);
    EXPECT_TRUE(from_file == from_stream) << "a regular file and a stream read differently: " << from_file.rows.size()
                                          << " and " << from_stream.rows.size() << " rows";
    return from_file;
}

std::string describe(const layout& file) {
    return "type " + std::to_string(file.type) + ", descriptor " + std::to_string(file.descriptor) + ", ID " +
           std::to_string(file.id_length) + ", map type " + std::to_string(file.map_type) + " of " +
           std::to_string(file.map_length) + " x " + std::to_string(file.map_bits) + " bits";
}

TEST(TgaHeader, PixelDataFollowsTheIdFieldAndTheColourMap) {
    const struct {
        layout file;
        long offset;
    } cases[] = {
        {{}, 18},
        {{.id_length = 36}, 54},
        {{.id_length = 255}, 273},
        {{.map_type = 1, .map_length = 4, .map_bits = 24}, 30},
        {{.map_type = 1, .map_length = 3, .map_bits = 15}, 24},  // 15-bit entries take 2 bytes each
        {{.map_type = 1, .map_length = 2, .map_bits = 32}, 26},
        {{.id_length = 5, .map_type = 1, .map_length = 65535, .map_bits = 16}, 18 + 5 + 131070},
        {{.id_length = 5, .map_type = 0, .map_length = 10, .map_bits = 24}, 23},  // no map declared
    };
    for (const auto& test : cases) {
        std::uint8_t bytes[18];
        const byte_vector file = tga_file(test.file, {});
        std::copy(file.begin(), file.begin() + 18, bytes);
        const zub::tga_header header = zub::parse_tga_header(bytes);
        EXPECT_EQ(zub::tga_pixel_data_offset(header), test.offset) << describe(test.file);
    }
}

TEST(TgaHeader, ReadsTypeMapAndDescriptorFields) {
    const std::uint8_t bytes[18] = {36, 1, 10, 0x02, 0x01, 0x04, 0x03, 15, 0, 0, 0, 0, 7, 0, 5, 0, 24, 0x28};
    const zub::tga_header header = zub::parse_tga_header(bytes);
    EXPECT_EQ(header.id_length, 36);
    EXPECT_EQ(header.colour_map_type, 1);
    EXPECT_EQ(header.image_type, 10);
    EXPECT_EQ(header.colour_map_length, 0x0304);
    EXPECT_EQ(header.colour_map_entry_size, 15);
    EXPECT_TRUE(zub::tga_run_length(header));
    EXPECT_TRUE(zub::tga_top_down(header));
}

// Packets of a 3 x 2 picture (6 pixels); the expected rows are in the order the file stores them.
struct packet_case {
    std::string name;
    int width;
    int height;
    byte_vector data;
    std::vector<pixels> stored_rows;
};

std::vector<packet_case> packet_cases() {
    const rgb_value a = px(10), b = px(20), c = px(30), d = px(40), e = px(50);
    std::vector<packet_case> cases;
    byte_vector data;
    run(data, 4, a), raw(data, {b, c});
    cases.push_back({"run across the row end", 3, 2, data, {{a, a, a}, {a, b, c}}});
    data.clear(), raw(data, {a, b, c, d}), run(data, 2, e);
    cases.push_back({"raw packet across the row end", 3, 2, data, {{a, b, c}, {d, e, e}}});
    data.clear(), run(data, 6, b);
    cases.push_back({"one run for the picture", 3, 2, data, {{b, b, b}, {b, b, b}}});
    data.clear(), raw(data, {a}), run(data, 1, b), raw(data, {c}), run(data, 3, d);
    cases.push_back({"packets of one pixel", 3, 2, data, {{a, b, c}, {d, d, d}}});
    // 0xFF and 0x7F headers: 128 pixels each, the most a packet holds.
    pixels many;
    for (int i = 0; i < 128; ++i) many.push_back(px(i));
    data.clear(), run(data, 128, e), raw(data, many);
    pixels first(128, e), second = many;
    first.insert(first.end(), many.begin(), many.begin() + 2);
    second.erase(second.begin(), second.begin() + 2);
    second.insert(second.end(), 4, a);
    run(data, 4, a);
    cases.push_back({"packets of 128 pixels", 130, 2, data, {first, second}});
    return cases;
}

TEST(TgaRunLength, PacketsAreDecodedAcrossRowEndsInBothOrientations) {
    for (const packet_case& test : packet_cases()) {
        for (const std::uint8_t descriptor : std::initializer_list<std::uint8_t>{0x00, 0x20}) {
            const layout file{.width = test.width, .height = test.height, .type = 10, .descriptor = descriptor};
            const rows_read got = read_rows(tga_file(file, test.data), test.height);
            std::vector<pixels> expected = test.stored_rows;
            if (top_down(file)) std::reverse(expected.begin(), expected.end());  // handed out bottom row first
            EXPECT_EQ(got.status, read_status::ok) << test.name << ", " << describe(file);
            EXPECT_EQ(got.rows, expected) << test.name << ", " << describe(file);
        }
    }
}

TEST(TgaRunLength, OverrunningOrCutDataIsAShortInput) {
    const struct {
        std::string name;
        byte_vector data;
        std::size_t rows_before;  // of a bottom-up file; a top-down one is walked whole before its first row
    } cases[] = {
        {"run past the last pixel", {0x83, 1, 2, 3, 0x82, 4, 5, 6}, 1},
        {"raw packet past the last pixel", {0x06, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}, 0},
        {"data ends between packets", {0x84, 1, 2, 3}, 1},
        {"data ends behind a packet header", {0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x82}, 1},
        {"data ends inside a run's pixel", {0x85, 1, 2}, 0},
        {"data ends inside a raw packet", {0x05, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 1},
        {"no data at all", {}, 0},
    };
    for (const auto& test : cases) {
        for (const std::uint8_t descriptor : std::initializer_list<std::uint8_t>{0x00, 0x20}) {
            const layout file{.width = 3, .height = 2, .type = 10, .descriptor = descriptor};
            const rows_read got = read_rows(tga_file(file, test.data), 2);
            EXPECT_EQ(got.status, read_status::short_input) << test.name << ", " << describe(file);
            EXPECT_EQ(got.rows.size(), top_down(file) ? 0 : test.rows_before) << test.name << ", " << describe(file);
        }
    }
}

// From a pipe the rows that have come are handed out without waiting for the bytes behind them, even
// when the row ends inside a raw packet. The pipe does not block, so a read past what was written
// fails at once (EAGAIN) instead of hanging the test.
TEST(TgaRunLength, FromAPipeReadsNoFurtherThanTheRowNeeds) {
    const rgb_value a = px(1), b = px(2), c = px(3), d = px(4), e = px(5);
    byte_vector data;
    raw(data, {a, b, c, d}), run(data, 2, e);
    const byte_vector bytes = tga_file({.width = 3, .height = 2, .type = 10}, data);
    const std::size_t first_row_end = 18 + 1 + 3 * 3;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], bytes.data(), first_row_end), static_cast<ssize_t>(first_row_end));
    ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    std::FILE* file = fdopen(fds[0], "rb");
    ASSERT_NE(file, nullptr);
    zub::tga_header header{};
    ASSERT_EQ(zub::read_tga_header(file, header), read_status::ok);
    auto source = std::make_unique<zub::tga_source>();
    zub::start_tga_source(*source, file, header);
    zub::band_row row{};
    EXPECT_EQ(zub::read_tga_row(*source, row), read_status::ok);
    EXPECT_EQ(pixels(row.begin(), row.begin() + 3), (pixels{a, b, c}));
    EXPECT_FALSE(std::ferror(file)) << "read past the first row";

    const auto rest = static_cast<ssize_t>(bytes.size() - first_row_end);
    ASSERT_EQ(write(fds[1], bytes.data() + first_row_end, static_cast<std::size_t>(rest)), rest);
    EXPECT_EQ(zub::read_tga_row(*source, row), read_status::ok);
    EXPECT_EQ(pixels(row.begin(), row.begin() + 3), (pixels{d, e, e}));
    std::fclose(file);
    close(fds[1]);
}

// Every way of storing one picture hands out the same rows: raw or run-length, with or without an ID
// field and a colour map, bottom-up or top-down, with bit 4 set or clear. The run-length data of a
// 2048-pixel-wide picture is several times the decoder's buffer, and the odd ID and map lengths put the
// buffer's ends inside pixels.
TEST(TgaRows, EveryLayoutHandsOutThePictureFromItsBottomRowUp) {
    const struct {
        int width;
        int height;
    } sizes[] = {{7, 5}, {2048, 9}, {1, 3}};
    const layout prefixes[] = {
        {},
        {.id_length = 37, .map_type = 1, .map_length = 5, .map_bits = 15},
        {.id_length = 255, .map_type = 1, .map_length = 256, .map_bits = 32},
        {.map_type = 0, .map_length = 9, .map_bits = 24},
    };
    for (const auto& size : sizes) {
        const std::vector<pixels> picture = stretchy_picture(size.width, size.height, static_cast<unsigned>(size.width));
        for (const layout& prefix : prefixes) {
            for (const std::uint8_t type : std::initializer_list<std::uint8_t>{2, 10}) {
                for (const std::uint8_t descriptor : std::initializer_list<std::uint8_t>{0x00, 0x20, 0x10, 0x30, 0x28}) {
                    layout file = prefix;
                    file.width = size.width, file.height = size.height, file.type = type, file.descriptor = descriptor;
                    const pixels sequence = stored_order(picture, top_down(file));
                    const byte_vector data = type == 2 ? raw_data(sequence) : run_length_data(sequence, descriptor + 1u);
                    const rows_read got = read_rows(tga_file(file, data), size.height);
                    EXPECT_EQ(got.status, read_status::ok) << size.width << "x" << size.height << ", " << describe(file);
                    EXPECT_TRUE(got.rows == picture) << size.width << "x" << size.height << ", " << describe(file);
                }
            }
        }
    }
}

// Coding stops at the coded height: the rows left unread are the picture's top rows either way, and a
// bottom-up file may end where the rows it needs end.
TEST(TgaRows, RowsBelowTheCodedHeightNeedNotBeInABottomUpFile) {
    const std::vector<pixels> picture = stretchy_picture(6, 5, 3);
    const std::vector<pixels> bottom_four(picture.begin(), picture.begin() + 4);
    for (const std::uint8_t type : std::initializer_list<std::uint8_t>{2, 10}) {
        for (const std::uint8_t descriptor : std::initializer_list<std::uint8_t>{0x00, 0x20}) {
            const layout file{.width = 6, .height = 5, .type = type, .descriptor = descriptor, .id_length = 3};
            const pixels sequence = stored_order(picture, top_down(file));
            const byte_vector data = type == 2 ? raw_data(sequence) : run_length_data(sequence, 5);
            EXPECT_EQ(read_rows(tga_file(file, data), 4).rows, bottom_four) << describe(file);
        }
        // The bottom-up file cut after its fourth row.
        const layout file{.width = 6, .height = 5, .type = type, .id_length = 3};
        const pixels four_rows = stored_order(bottom_four, false);
        byte_vector data = type == 2 ? raw_data(four_rows) : run_length_data(four_rows, 5);
        if (type == 10) data.push_back(0x80);  // a packet that would hold the fifth row, cut behind its header
        const rows_read got = read_rows(tga_file(file, data), 4);
        EXPECT_EQ(got.status, read_status::ok) << describe(file);
        EXPECT_EQ(got.rows, bottom_four) << describe(file);
    }
}

TEST(TgaRows, CutRawDataIsAShortInputAndAFailedReadAnError) {
    const std::vector<pixels> picture = stretchy_picture(4, 3, 8);
    const struct {
        std::string name;
        layout file;
        std::size_t keep_data;   // bytes of pixel data left (of 36)
        std::size_t rows_before;
    } cases[] = {
        {"bottom-up, cut in the third row", {.descriptor = 0x00}, 30, 2},
        {"top-down, cut in its last row, the picture's bottom row", {.descriptor = 0x20}, 35, 0},
        {"cut inside the ID field", {.id_length = 40}, 0, 0},
    };
    for (const auto& test : cases) {
        layout file = test.file;
        file.width = 4, file.height = 3;
        byte_vector data = raw_data(stored_order(picture, top_down(file)));
        data.resize(test.keep_data);
        byte_vector bytes = tga_file(file, data);
        if (test.file.id_length > 0) bytes.resize(18 + 10);
        const rows_read got = read_rows(bytes, 3);
        EXPECT_EQ(got.status, read_status::short_input) << test.name;
        EXPECT_EQ(got.rows.size(), test.rows_before) << test.name;
    }

    for (const std::uint8_t type : std::initializer_list<std::uint8_t>{2, 10}) {
        for (const std::uint8_t descriptor : std::initializer_list<std::uint8_t>{0x00, 0x20}) {
            std::FILE* folder = std::fopen("/", "rb");  // a folder opens but cannot be read
            ASSERT_NE(folder, nullptr);
            zub::tga_header header{};
            header.image_type = type, header.width = 4, header.height = 3, header.depth = 24, header.descriptor = descriptor;
            EXPECT_EQ(read_from(folder, header, 1).status, read_status::read_error) << "type " << int{type} << ", descriptor " << int{descriptor};
            std::fclose(folder);
        }
    }
}

}  // namespace
