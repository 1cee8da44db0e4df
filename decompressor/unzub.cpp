// unzub: turns a ZUB stream back into an uncompressed 24-bit TGA picture beside it.
//
// Exit status: 0 when the picture was written, 1 on every failure (no picture is then written).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "compressor/command_line.h"
#include "compressor/input_file.h"
#include "compressor/messages.h"
#include "compressor/output_file.h"
#include "compressor/screen.h"
#include "decompressor/block_decoder.h"
#include "formats/byte_source.h"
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

// The title panel takes rows 2 to 19; messages during the run go below it.
constexpr int first_row_below_panel = 20;

constexpr title_layout unzub_title = {"UNZUB 1.10", 22, "      NOW DECOMPRESSING ! ! !       ", 5, true};

// All working storage is fixed and lives for the whole run.
band_buffer band;
block_buffers block;

void draw_title() { draw_title_screen(unzub_title); }

int usage() {
    write_message({"Usage: 'unzub filename'", "", "   filename = file to be unzubbed"});
    return exit_failed;
}

// The first ".ZUB" of the last path component becomes ".TGA" and what follows it is dropped; a name
// without one gets ".TGA" added, so the picture never takes the stream's own name.
std::string output_name_for(const std::string& name) {
    return replace_extension(name, ".ZUB", ".TGA").value_or(name + ".TGA");
}

int run_unzub(int argc, char** argv) {
    if (argc != 2) return usage();

    const std::string name = upper_case_file_part(argv[1]);
    std::FILE* input = open_input(argv[1], name);
    if (input == nullptr) {
        write_message({open_failure_line(name, "input")});
        return exit_failed;
    }

    console_open();
    draw_title();

    output_file out;
    auto fail = [&](const std::string& line) {
        output_discard(out);
        if (input != nullptr) std::fclose(input);
        clear_for_message(first_row_below_panel);
        write_message({line});
        return exit_failed;
    };

    byte_source source{input};
    std::uint8_t stream_head[stream_header_size];
    if (read_available(source, stream_head, sizeof stream_head) != sizeof stream_head) {
        return fail(source.error != 0 ? read_failure_line(name, source.error) : short_input_line(name, "stream header"));
    }
    const stream_header header = decode_stream_header(stream_head);
    if (!stream_header_fits(header)) return fail("Unable to read '" + name + "': its header is not that of a ZUB stream.");

    if (!output_create(out, output_name_for(name))) return fail(open_failure_line(out.name, "output"));
    const int width = header.width;
    const int height = header.height;
    const int x = header.block_size;
    std::uint8_t picture_head[tga_header_size];
    encode_tga_header(width, height, picture_head);
    output_write(out, picture_head, sizeof picture_head);

    const int bits = bits_per_index(header.colours);
    const int pattern_bytes = pattern_byte_count(x, bits);
    open_bar_row();

    // A stream that ends early is decoded to the end all the same: every missing block repeats the
    // bytes read last, so the picture always has the size its header gives.
    int cell_count = 0;
    int row = 0;
    for (; row < height; row += x) {
        const int blocks = decode_band(source, x, bits, pattern_bytes, width, block, band);
        // The bar only ever grows, and only bar cells are written during the band, so growing it once
        // for the band's last block decoded writes the same text as growing it block by block.
        if (blocks > 0) advance_bar(bar_cells(decoding_fraction_done(width, row, blocks * x, x, height)), cell_count);
        if (source.error != 0) return fail(read_failure_line(name, source.error));
        for (int i = 0; i < x; ++i) {
            const std::size_t row_bytes = static_cast<std::size_t>(width) * bytes_per_pixel;
            if (!output_write(out, band[static_cast<std::size_t>(i)].data(), row_bytes)) {
                return fail(write_failure_line(out.name, out.error));
            }
        }
    }
    // The final step, past the last band, fills whatever rounding left of the bar.
    advance_bar(bar_cells(decoding_fraction_done(width, row, width, x, height)), cell_count);

    std::fclose(input);
    input = nullptr;
    if (!output_commit(out)) return fail(write_failure_line(out.name, out.error));
    end_display_scrolled();
    return exit_done;
}

}  // namespace

}  // namespace zub

int main(int argc, char** argv) { return zub::run_unzub(argc, argv); }
