// zub: compresses an uncompressed 24-bit TGA picture into a ZUB stream beside it.
//
// Exit status: 0 when the stream is complete, 3 when a key press stopped the run (the stream then
// holds the bands coded before it), 1 on every failure.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "compressor/command_line.h"
#include "compressor/find_colors.h"
#include "compressor/messages.h"
#include "compressor/output_file.h"
#include "compressor/screen.h"
#include "formats/limits.h"
#include "formats/pattern.h"
#include "formats/rgb_value.h"
#include "formats/tga.h"
#include "formats/zub_stream.h"
#include "platform/console.h"

namespace zub {

namespace {

constexpr int exit_done = 0;
constexpr int exit_failed = 1;
constexpr int exit_stopped_by_key = 3;

constexpr title_layout zub_title = {"ZUB 1.10", 23, "        NOW COMPRESSING ! ! !       ", 6, false};

// All working storage is fixed and lives for the whole run.
band_buffer band;

void draw_title() { draw_title_screen(zub_title); }

int usage() {
    write_message({"Usage: 'zub filename x y'", "", "   filename = file to be zubbed",
                   "   x = size of compression matrix  (2 to 8)", "   y = number of colors in matrix  (2, 4, 8, 16)"});
    return exit_failed;
}

int refuse(std::FILE* input, std::initializer_list<std::string_view> lines) {
    if (input != nullptr) std::fclose(input);
    write_message(lines);
    return exit_failed;
}

// Opens the name as typed, else its upper-cased form, as a regular file (or a pipe) for reading.
std::FILE* open_input(const char* typed, const std::string& upper) {
    for (const char* name : {typed, upper.c_str()}) {
        std::FILE* file = std::fopen(name, "rb");
        if (file == nullptr) continue;
        struct stat info;
        if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
            std::fclose(file);
            continue;
        }
        return file;
    }
    return nullptr;
}

std::string short_input_line(const std::string& name, const char* what) {
    return "Unable to read '" + name + "': the file ends before its " + what + ".";
}

std::string write_failure_line(const output_file& out) {
    return "Unable to write '" + out.name + "': " + std::strerror(out.error) + ".";
}

int run(int argc, char** argv) {
    if (argc != 4) return usage();

    const std::string name = upper_case_file_part(argv[1]);
    std::FILE* input = open_input(argv[1], name);
    if (input == nullptr) return refuse(nullptr, {"Unable to open '" + name + "' for input."});

    const int x = parse_decimal(argv[2]);
    const int y = parse_decimal(argv[3]);
    if (x < block_size_min || x > block_size_max) {
        return refuse(input, {"Size paramter must be in the range of 2 to 8."});
    }
    const int bits = bits_per_index(y);
    if (bits == 0) return refuse(input, {"Colors paramter must be 2, 4, 8, or 16."});

    std::uint8_t header_bytes[tga_header_size];
    if (std::fread(header_bytes, 1, tga_header_size, input) != tga_header_size) {
        return refuse(input, {short_input_line(name, "header")});
    }
    const tga_header header = parse_tga_header(header_bytes);
    const std::optional<std::string> output_name = replace_extension(name, ".TGA", ".ZUB");
    if (!output_name || header.width < 1 || header.width > image_side_max || header.height < 1 ||
        header.height > image_side_max) {
        return refuse(input, {"Original graphics must be in TARGA uncompressed format and", "less than 2048x2048"});
    }
    if (header.depth != tga_pixel_depth) {
        return refuse(input, {"This version of ZUB only works on 24-bit TARGA files."});
    }

    const int width = header.width;
    const int height = header.height;
    const long source_size = static_cast<long>(width) * height * bytes_per_pixel + tga_header_size;
    const int coded_width = width / x * x;
    const int coded_height = height / x * x;

    // A regular file too short for the rows that will be coded is refused before anything is drawn.
    struct stat info;
    const long needed = tga_header_size + static_cast<long>(width) * coded_height * bytes_per_pixel;
    if (fstat(fileno(input), &info) == 0 && S_ISREG(info.st_mode) && info.st_size < needed) {
        return refuse(input, {short_input_line(name, "pixel data")});
    }

    output_file out;
    if (!output_create(out, *output_name)) {
        return refuse(input, {"Unable to open '" + out.name + "' for output."});
    }

    console_open();
    draw_title();

    std::uint8_t stream_head[stream_header_size];
    encode_stream_header({static_cast<std::int16_t>(coded_width), static_cast<std::int16_t>(coded_height),
                          static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)},
                         stream_head);
    output_write(out, stream_head, sizeof stream_head);

    const int pattern_bytes = pattern_byte_count(x, bits);
    tga_source source{input, width};
    block_pixels block{};
    block_palette palette{};
    index_pattern pattern{};
    std::uint8_t record[block_record_bytes_max];
    int cell_count = 0;
    int rows_read = 0;

    auto close_input = [&] {
        if (input != nullptr) std::fclose(input);
        input = nullptr;
    };
    auto fail_during_run = [&](const std::string& line) {
        output_discard(out);
        close_input();
        clear_for_message();
        write_message({line});
        return exit_failed;
    };

    while (rows_read + x <= coded_height) {
        if (key_waiting()) {
            // The stream of the whole bands coded so far is kept; the key stays for the next reader.
            close_input();
            end_display();
            if (!output_commit(out)) return fail_during_run(write_failure_line(out));
            return exit_stopped_by_key;
        }
        for (int r = 0; r < x; ++r) {
            const read_status status = read_tga_row(source, band[static_cast<std::size_t>(r)]);
            if (status == read_status::short_input) return fail_during_run(short_input_line(name, "pixel data"));
            if (status == read_status::read_error) {
                return fail_during_run("Unable to read '" + name + "': " + std::strerror(errno) + ".");
            }
        }
        rows_read += x;
        for (int j = 0; j < coded_width; j += x) {
            for (int i = 0; i < x; ++i) {
                for (int k = 0; k < x; ++k) {
                    block[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] =
                        band[static_cast<std::size_t>(i)][static_cast<std::size_t>(j + k)];
                }
            }
            int colours = 0;
            find_colors(x, y, block, palette, pattern, colours);
            const int length = encode_block_record(pattern, pattern_bytes, palette, colours, record);
            if (!output_write(out, record, static_cast<std::size_t>(length))) {
                return fail_during_run(write_failure_line(out));
            }
            advance_bar(bar_cells(coding_fraction_done(coded_width, rows_read, coded_height)), cell_count);
        }
    }

    close_input();
    if (!output_commit(out)) return fail_during_run(write_failure_line(out));
    const long compressed_size = static_cast<long>(out.bytes_written);
    const auto percent = static_cast<float>(
        100.0 - static_cast<double>(compressed_size) / static_cast<double>(source_size) * 100.0);
    show_run_report({width, height, source_size, coded_width, coded_height, compressed_size, percent});
    return exit_done;
}

}  // namespace

}  // namespace zub

int main(int argc, char** argv) { return zub::run(argc, argv); }
