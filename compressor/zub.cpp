// zub: compresses an uncompressed 24-bit TGA picture into a ZUB stream beside it.
//
// Exit status: 0 when the stream is complete, 3 when a key press stopped the run (the stream then
// holds the bands coded before it), 1 on every failure.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "compressor/command_line.h"
#include "compressor/find_colors.h"
#include "compressor/input_file.h"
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

// The title panel takes rows 1 to 18; messages during the run go below it.
constexpr int first_row_below_panel = 19;

constexpr title_layout zub_title = {"ZUB 1.10", 23, "        NOW COMPRESSING ! ! !       ", 6, false};

// Everything the checks established about one run.
struct job {
    std::string name;  // as the messages show it: the file part upper-cased
    std::string output_name;
    std::FILE* input = nullptr;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int coded_width = 0;
    int coded_height = 0;
};

// All working storage is fixed and lives for the whole run.
band_buffer band;

void draw_title() { draw_title_screen(zub_title); }

void close_input(job& run) {
    if (run.input != nullptr) std::fclose(run.input);
    run.input = nullptr;
}

int usage() {
    write_message({"Usage: 'zub filename x y'", "", "   filename = file to be zubbed",
                   "   x = size of compression matrix  (2 to 8)", "   y = number of colors in matrix  (2, 4, 8, 16)"});
    return exit_failed;
}

int refuse(job& run, std::initializer_list<std::string_view> lines) {
    close_input(run);
    write_message(lines);
    return exit_failed;
}

// The command line and the picture's header, tested in their order; only the first failure
// speaks. Returns -1 when every test passed, else the exit status.
int check(int argc, char** argv, job& run) {
    if (argc != 4) return usage();

    run.name = upper_case_file_part(argv[1]);
    run.input = open_input(argv[1], run.name);
    if (run.input == nullptr) return refuse(run, {open_failure_line(run.name, "input")});

    run.x = parse_decimal(argv[2]);
    run.y = parse_decimal(argv[3]);
    if (run.x < block_size_min || run.x > block_size_max) {
        return refuse(run, {"Size paramter must be in the range of 2 to 8."});
    }
    if (bits_per_index(run.y) == 0) return refuse(run, {"Colors paramter must be 2, 4, 8, or 16."});

    tga_header header{};
    if (const read_status status = read_tga_header(run.input, header); status != read_status::ok) {
        return refuse(run, {status == read_status::short_input ? short_input_line(run.name, "header") : read_failure_line(run.name, errno)});
    }
    const std::optional<std::string> output_name = replace_extension(run.name, ".TGA", ".ZUB");
    if (!output_name || header.width < 1 || header.width > image_side_max || header.height < 1 ||
        header.height > image_side_max) {
        return refuse(run, {"Original graphics must be in TARGA uncompressed format and", "less than 2048x2048"});
    }
    if (header.depth != tga_pixel_depth) return refuse(run, {"This version of ZUB only works on 24-bit TARGA files."});

    run.output_name = *output_name;
    run.width = header.width;
    run.height = header.height;
    run.coded_width = run.width / run.x * run.x;
    run.coded_height = run.height / run.x * run.x;

    // A regular file too short for the rows that will be coded is refused before anything is drawn;
    // rows below the coded height are never read, so they may be missing.
    struct stat info;
    const long needed = tga_header_size + static_cast<long>(run.width) * run.coded_height * bytes_per_pixel;
    if (fstat(fileno(run.input), &info) == 0 && S_ISREG(info.st_mode) && info.st_size < needed) {
        return refuse(run, {short_input_line(run.name, "pixel data")});
    }
    return -1;
}

// Codes the band buffer's x rows block by block, left to right, writing each record and growing
// the bar. False when a write failed.
bool code_band(const job& run, int rows_read, output_file& out, int& cell_count) {
    const int x = run.x;
    const int pattern_bytes = pattern_byte_count(x, bits_per_index(run.y));
    block_pixels block{};
    block_palette palette{};
    index_pattern pattern{};
    std::uint8_t record[block_record_bytes_max];
    // The fraction done is the same for every block of a band: the bar grows at its first block.
    const int cells = bar_cells(coding_fraction_done(run.coded_width, rows_read, run.coded_height));
    for (int j = 0; j < run.coded_width; j += x) {
        for (int i = 0; i < x; ++i) {
            const band_row& row = band[static_cast<std::size_t>(i)];
            for (int k = 0; k < x; ++k) block[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = row[static_cast<std::size_t>(j + k)];
        }
        int colours = 0;
        find_colors(x, run.y, block, palette, pattern, colours);
        const int length = encode_block_record(pattern, pattern_bytes, palette, colours, record);
        if (!output_write(out, record, static_cast<std::size_t>(length))) return false;
        advance_bar(cells, cell_count);
    }
    return true;
}

int run_zub(int argc, char** argv) {
    job run;
    if (const int status = check(argc, argv, run); status >= 0) return status;

    output_file out;
    if (!output_create(out, run.output_name)) return refuse(run, {open_failure_line(out.name, "output")});

    console_open();
    draw_title();

    auto fail_during_run = [&](const std::string& line) {
        output_discard(out);
        close_input(run);
        clear_for_message(first_row_below_panel);
        write_message({line});
        return exit_failed;
    };

    std::uint8_t stream_head[stream_header_size];
    encode_stream_header({static_cast<std::int16_t>(run.coded_width), static_cast<std::int16_t>(run.coded_height),
                          static_cast<std::uint8_t>(run.x), static_cast<std::uint8_t>(run.y)},
                         stream_head);
    output_write(out, stream_head, sizeof stream_head);

    tga_source source{run.input, run.width};
    int cell_count = 0;
    for (int rows_read = 0; rows_read + run.x <= run.coded_height;) {
        if (key_waiting()) {
            // The stream of the whole bands coded so far is kept; the key stays for the next reader.
            close_input(run);
            end_display();
            if (!output_commit(out)) return fail_during_run(write_failure_line(out.name, out.error));
            return exit_stopped_by_key;
        }
        for (int r = 0; r < run.x; ++r) {
            const read_status status = read_tga_row(source, band[static_cast<std::size_t>(r)]);
            if (status == read_status::short_input) return fail_during_run(short_input_line(run.name, "pixel data"));
            if (status == read_status::read_error) return fail_during_run(read_failure_line(run.name, errno));
        }
        rows_read += run.x;  // counts the band being coded from here on
        if (!code_band(run, rows_read, out, cell_count)) return fail_during_run(write_failure_line(out.name, out.error));
    }

    close_input(run);
    if (!output_commit(out)) return fail_during_run(write_failure_line(out.name, out.error));
    const long source_size = static_cast<long>(run.width) * run.height * bytes_per_pixel + tga_header_size;
    const auto compressed_size = static_cast<long>(out.bytes_written);
    const auto percent = static_cast<float>(
        100.0 - static_cast<double>(compressed_size) / static_cast<double>(source_size) * 100.0);
    show_run_report({run.width, run.height, source_size, run.coded_width, run.coded_height, compressed_size, percent});
    return exit_done;
}

}  // namespace

}  // namespace zub

int main(int argc, char** argv) { return zub::run_zub(argc, argv); }
