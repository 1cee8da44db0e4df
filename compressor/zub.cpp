// zub: compresses an uncompressed 24-bit TGA picture into a ZUB stream beside it.
//
// Exit status: 0 when the stream is complete, 3 when a key press stopped the run (the stream then
// holds the bands coded before it), 1 on every failure.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "compressor/band_coder.h"
#include "codec/band_pool.h"
#include "cli/command_line.h"
#include "cli/input_file.h"
#include "cli/messages.h"
#include "cli/output_file.h"
#include "cli/screen.h"
#include "formats/limits.h"
#include "formats/pattern.h"
#include "formats/rgb_value.h"
#include "formats/tga.h"
#include "formats/zub_stream.h"
#include "platform/console.h"
#include "platform/process_start.h"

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
    tga_header header{};  // where the pixel data lies and how it is stored
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int coded_width = 0;
    int coded_height = 0;
};

// All working storage is fixed and lives for the whole run: the ring of bands being read, coded
// and written.
band_slot slots[pool_slots_max];
char input_buffer[1 << 18];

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
    // Rows are read one at a time; a large buffer makes that a few dozen system calls a picture.
    std::setvbuf(run.input, input_buffer, _IOFBF, sizeof input_buffer);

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
    if (!output_name || !tga_type_supported(header) || header.width < 1 || header.width > image_side_max ||
        header.height < 1 || header.height > image_side_max) {
        return refuse(run, {"Original graphics must be in TARGA uncompressed format and", "less than 2048x2048"});
    }
    if (header.depth != tga_pixel_depth) return refuse(run, {"This version of ZUB only works on 24-bit TARGA files."});

    run.output_name = *output_name;
    run.header = header;
    run.width = header.width;
    run.height = header.height;
    run.coded_width = run.width / run.x * run.x;
    run.coded_height = run.height / run.x * run.x;

    // A top-down file is read from its last row back, which a pipe cannot do.
    if (run.coded_height > 0 && tga_top_down(header) && std::fseek(run.input, 0, SEEK_CUR) != 0) {
        return refuse(run, {"Unable to read '" + run.name + "': a picture stored from the top down cannot be read from a pipe."});
    }

    // A regular raw file too short for the rows that will be coded is refused before anything is drawn.
    // The rows the coding drops are the picture's top rows: the last rows of a bottom-up file, which may
    // be missing, but the first of a top-down one. Run-length data has no size to check in advance; it
    // is found short while it is read.
    struct stat info;
    const int rows_needed = tga_top_down(header) ? run.height : run.coded_height;
    const long needed = tga_pixel_data_offset(header) + static_cast<long>(run.width) * rows_needed * bytes_per_pixel;
    if (run.coded_height > 0 && !tga_run_length(header) && fstat(fileno(run.input), &info) == 0 &&
        S_ISREG(info.st_mode) && info.st_size < needed) {
        return refuse(run, {short_input_line(run.name, "pixel data")});
    }
    return -1;
}

// What the workers share: how to code, and where to read rows when they read them themselves.
struct band_work {
    band_coding coding;
    const tga_source* rows;  // nullptr: this thread reads the rows
};

void code_slot(void* context, int slot_index) {
    const auto& work = *static_cast<const band_work*>(context);
    band_slot& slot = slots[static_cast<std::size_t>(slot_index)];
    if (work.rows != nullptr) {
        for (int r = 0; r < work.coding.x; ++r) {
            slot.read = read_tga_row_at(*work.rows, slot.first_row + r, slot.band[static_cast<std::size_t>(r)], slot.read_error);
            if (slot.read != read_status::ok) return;
        }
    }
    code_band(work.coding, slot);
}

enum class band_outcome { written, read_failed, write_failed };

// Ends the workers on every way out of the run.
struct pool_guard {
    band_pool& pool;
    ~pool_guard() { pool_stop(pool); }
};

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

    tga_source source;
    start_tga_source(source, run.input, run.header);
    // Bands are read and their records written on this thread, in stream order; the workers code
    // the bands in between. The key is tested before each band is read, so a key press stops the
    // reading and the stream keeps the whole bands read before it. Uncompressed rows in a regular
    // file are read by the workers themselves, each band's at its offset, so that the pixels go from
    // the file straight to the core that codes them; the order of everything else stays the same.
    const band_work work{{run.x, run.y, run.coded_width}, tga_rows_at_offsets(source) ? &source : nullptr};
    band_pool pool;
    const int bands = run.coded_height / run.x;
    // No more workers than bands: starting a thread costs more than coding a small picture.
    pool_start(pool, std::min(pool_thread_count(), std::max(bands, 1)), code_slot, const_cast<band_work*>(&work));
    const pool_guard ending{pool};
    // A picture from a pipe may keep the reader waiting: each band it brings is then coded and
    // written before the next is read, so the stream and the bar keep up with what has arrived.
    struct stat input_info;
    const bool input_may_wait = fstat(fileno(run.input), &input_info) != 0 || !S_ISREG(input_info.st_mode);
    int bands_read = 0;
    int bands_written = 0;
    bool stopped_by_key = false;
    int cell_count = 0;
    // The oldest band in flight: its records written, or why not. A band whose rows could not be
    // read was never coded, and the bar does not grow for it.
    auto write_oldest = [&] {
        const int slot_index = bands_written % pool.slots;
        pool_wait(pool, slot_index);
        const band_slot& slot = slots[static_cast<std::size_t>(slot_index)];
        if (slot.read != read_status::ok) return band_outcome::read_failed;
        // The fraction done is the same for every block of a band: the bar grows at its first block
        // (a band narrower than a block has none).
        const int rows_coded = (bands_written + 1) * run.x;
        if (run.coded_width > 0) {
            advance_bar(bar_cells(coding_fraction_done(run.coded_width, rows_coded, run.coded_height)), cell_count);
        }
        ++bands_written;
        return output_write(out, slot.records, static_cast<std::size_t>(slot.record_bytes)) ? band_outcome::written
                                                                                              : band_outcome::write_failed;
    };
    auto fail_with = [&](band_outcome outcome) {
        if (outcome == band_outcome::write_failed) return fail_during_run(write_failure_line(out.name, out.error));
        const band_slot& slot = slots[static_cast<std::size_t>(bands_written % pool.slots)];
        return fail_during_run(slot.read == read_status::short_input ? short_input_line(run.name, "pixel data")
                                                                     : read_failure_line(run.name, slot.read_error));
    };
    while (bands_written < bands) {
        band_outcome outcome = band_outcome::written;
        while (outcome == band_outcome::written && bands_written < bands_read && pool_done(pool, bands_written % pool.slots)) {
            outcome = write_oldest();
        }
        if (outcome != band_outcome::written) return fail_with(outcome);
        const int in_flight = bands_read - bands_written;
        if (!stopped_by_key && bands_read < bands && in_flight < pool.slots && !(input_may_wait && in_flight > 0)) {
            if (key_waiting()) {
                stopped_by_key = true;
                continue;
            }
            const int slot_index = bands_read % pool.slots;
            band_slot& slot = slots[static_cast<std::size_t>(slot_index)];
            slot.first_row = bands_read * run.x;
            slot.read = read_status::ok;
            slot.read_error = 0;
            for (int r = 0; work.rows == nullptr && r < run.x; ++r) {
                const read_status status = read_tga_row(source, slot.band[static_cast<std::size_t>(r)]);
                if (status != read_status::ok) {
                    // As with one thread, the bands read before come out first (the output is
                    // discarded all the same): the bar shows them, and a write that fails speaks first.
                    const int error = errno;
                    while (bands_written < bands_read) {
                        if (const band_outcome before = write_oldest(); before != band_outcome::written) return fail_with(before);
                    }
                    slot.read = status;
                    slot.read_error = error;
                    return fail_with(band_outcome::read_failed);
                }
            }
            pool_submit(pool, slot_index);
            ++bands_read;
            continue;
        }
        if (bands_written == bands_read) break;  // stopped, and nothing left in flight
        if (const band_outcome oldest = write_oldest(); oldest != band_outcome::written) return fail_with(oldest);
    }
    if (stopped_by_key) {
        // The stream of the whole bands coded so far is kept; the key stays for the next reader.
        close_input(run);
        end_display();
        if (!output_commit(out)) return fail_during_run(write_failure_line(out.name, out.error));
        return exit_stopped_by_key;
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

int main(int argc, char** argv) {
    zub::open_closed_standard_descriptors();
    zub::ignore_file_size_signal();
    return zub::run_zub(argc, argv);
}
