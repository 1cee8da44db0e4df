// zub's run: the checks, the files, the screen and the key test around the codec's band encoder.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "codec/band_encoder.h"
#include "compressor/band_coder.h"
#include "compressor/zub_run.h"
#include "cli/command_line.h"
#include "cli/input_file.h"
#include "cli/messages.h"
#include "cli/output_file.h"
#include "cli/screen.h"
#include "cli/threads_setting.h"
#include "formats/limits.h"
#include "formats/pattern.h"
#include "formats/rgb_value.h"
#include "formats/tga.h"
#include "formats/zub_stream.h"
#include "codec/version.h"
#include "platform/console.h"
#include "platform/process_start.h"

namespace zub {

namespace {

constexpr int exit_done = 0;
constexpr int exit_failed = 1;
constexpr int exit_stopped_by_key = 3;

// The title panel takes rows 1 to 18; messages during the run go below it.
constexpr int first_row_below_panel = 19;

constexpr title_layout zub_title = {"ZUB " ZUB_VERSION_TEXT, 23, "        NOW COMPRESSING ! ! !       ", 6, false};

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

// Rows are read one at a time; a large buffer makes that a few dozen system calls a picture.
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

// The rows of a TGA file for the encoder: uncompressed rows in a regular file are read by the workers
// themselves, each band's at its offset, so that the pixels go from the file straight to the core
// that codes them; others are read here, in order.
read_status read_rows_in_order(void* context, int, int count, band_buffer& band, int& error) {
    auto& source = *static_cast<tga_source*>(context);
    for (int r = 0; r < count; ++r) {
        const read_status status = read_tga_row(source, band[static_cast<std::size_t>(r)]);
        if (status != read_status::ok) {
            error = errno;
            return status;
        }
    }
    return read_status::ok;
}

read_status read_rows_at_offsets(void* context, int first_row, int count, band_buffer& band, int& error) {
    return read_tga_rows_at(*static_cast<const tga_source*>(context), first_row, count, band, error);
}

// Working storage, fixed for the whole run: the file's rows, the coding slots, the room for the
// records of the bands in flight, the workers' stacks, and the encoder, whose workers may still be
// ending as the process exits.
tga_source source;
coding_slot slots[encoder_slots_for(pool_threads_max)];
std::uint8_t room[encoder_room_bytes];
pool_stacks stacks;
band_encoder encoder;

int fail_during_run(job& run, output_file& out, const std::string& line) {
    pool_stop(encoder.pool);  // bands still in flight may be reading the input
    output_discard(out);
    console_set_abort_file(nullptr);
    close_input(run);
    clear_for_message(first_row_below_panel);
    write_message({line});
    return exit_failed;
}

int band_failure(job& run, output_file& out, const band_record& band) {
    return fail_during_run(run, out, band.read == read_status::short_input ? short_input_line(run.name, "pixel data")
                                                                          : read_failure_line(run.name, band.read_error));
}

// What is taken and not yet written: the stream's header at first, then the records of bands,
// written together from where the encoder keeps them, in one call for up to a quarter megabyte.
struct pending_writes {
    output_piece pieces[output_pieces_max];
    int count = 0;
    int bands = 0;
    std::size_t bytes = 0;
};
constexpr std::size_t pending_bytes_max = std::size_t{1} << 18;

void add_pending(pending_writes& pending, const void* bytes, std::size_t size) {
    pending.pieces[pending.count++] = {bytes, size};
    pending.bytes += size;
}

// Writes the pending pieces behind what is written and gives the encoder their bands' room back.
bool write_pending(output_file& out, pending_writes& pending) {
    if (pending.count == 0) return out.error == 0;
    if (out.error == 0) {
        output_count_written(out, static_cast<long long>(pending.bytes), output_write_at(out, out.bytes_written, pending.pieces, pending.count));
    }
    encoder_release(encoder, pending.bands);
    pending = {};
    return out.error == 0;
}

// The bar grows and the band's records wait to be written. The fraction done is the same for every
// block of a band: the bar grows at its first block (a band narrower than a block has none).
bool write_band(const job& run, output_file& out, const band_record& band, pending_writes& pending, int& cell_count) {
    if (run.coded_width > 0) {
        advance_bar(bar_cells(coding_fraction_done(run.coded_width, band.first_row + run.x, run.coded_height)), cell_count);
    }
    add_pending(pending, band.records, static_cast<std::size_t>(band.record_bytes));
    ++pending.bands;
    return pending.count < output_pieces_max && pending.bytes < pending_bytes_max ? true : write_pending(out, pending);
}

int finish(job& run, output_file& out, bool stopped_by_key) {
    // Every band is written: the workers end by themselves, and the exit does not wait for them.
    pool_stop_at_exit(encoder.pool);
    close_input(run);
    if (stopped_by_key) end_display();  // the key stays for the next reader
    const bool committed = output_commit(out);
    console_set_abort_file(nullptr);
    if (!committed) return fail_during_run(run, out, write_failure_line(out.name, out.error));
    if (stopped_by_key) return exit_stopped_by_key;
    const long source_size = static_cast<long>(run.width) * run.height * bytes_per_pixel + tga_header_size;
    const auto compressed_size = static_cast<long>(out.bytes_written);
    const auto percent = static_cast<float>(
        100.0 - static_cast<double>(compressed_size) / static_cast<double>(source_size) * 100.0);
    show_run_report({run.width, run.height, source_size, run.coded_width, run.coded_height, compressed_size, percent});
    return exit_done;
}

}  // namespace

int run_zub(int argc, char** argv, reduction colours) {
    open_closed_standard_descriptors();
    ignore_file_size_signal();
    job run;
    if (const int status = check(argc, argv, run); status >= 0) return status;

    start_tga_source(source, run.input, run.header);
    const bool at_offsets = tga_rows_at_offsets(source);
    const row_source rows{at_offsets ? read_rows_at_offsets : read_rows_in_order, &source, at_offsets};
    // A picture from a pipe may keep the reader waiting: each band it brings is then coded and
    // written before the next is read, so the stream and the bar keep up with what has arrived.
    struct stat input_info;
    const bool input_may_wait = fstat(fileno(run.input), &input_info) != 0 || !S_ISREG(input_info.st_mode);
    // Started before the output file and the title, so that the first worker is ready when the first
    // band is.
    encoder_start(encoder, {run.x, run.y, run.coded_width, colours}, run.coded_height / run.x, threads_setting(), rows,
                  slots, encoder_slots_for(pool_threads_max), room, sizeof room, input_may_wait, &stacks);

    output_file out;
    if (!output_create(out, run.output_name)) return refuse(run, {open_failure_line(out.name, "output")});
    console_set_abort_file(out.temp_name.c_str());

    console_open();
    draw_title();

    std::uint8_t stream_head[stream_header_size];
    encode_stream_header({static_cast<std::int16_t>(run.coded_width), static_cast<std::int16_t>(run.coded_height),
                          static_cast<std::uint8_t>(run.x), static_cast<std::uint8_t>(run.y)},
                         stream_head);
    pending_writes pending;
    add_pending(pending, stream_head, sizeof stream_head);

    // Bands are read and their records written on this thread, in stream order, the workers coding
    // the bands in between. The key is tested before each band is read, so a key press stops the
    // reading and the stream keeps the whole bands read before it.
    int cell_count = 0;
    bool stopped_by_key = false;
    // A band already coded is taken first; then another is read while there is room; then, while
    // the oldest is still being coded, this thread codes a band no worker has taken, or codes the
    // oldest again when its worker seems paused, or else writes the bands taken; only then does it
    // wait for the oldest.
    for (;;) {
        if (!encoder_ready(encoder) && !stopped_by_key && encoder_may_read(encoder)) {
            stopped_by_key = key_waiting();
            if (!stopped_by_key) encoder_read(encoder);
            continue;
        }
        if (!encoder_ready(encoder) && (encoder_help(encoder) || encoder_take_over(encoder))) continue;
        bool written = true;
        if (!encoder_ready(encoder) && pending.bands > 0) {
            written = write_pending(out, pending);
        } else if (!encoder_ready(encoder) && encoder_wait_a_while(encoder)) {
            continue;
        } else if (const band_record* band = encoder_take(encoder); band == nullptr) {
            break;
        } else if (band->read != read_status::ok) {
            return band_failure(run, out, *band);
        } else {
            written = write_band(run, out, *band, pending, cell_count);
        }
        if (!written) return fail_during_run(run, out, write_failure_line(out.name, out.error));
    }
    if (!write_pending(out, pending)) return fail_during_run(run, out, write_failure_line(out.name, out.error));
    return finish(run, out, stopped_by_key);
}

}  // namespace zub
