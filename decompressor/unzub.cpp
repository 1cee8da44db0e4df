// unzub: turns a ZUB stream back into an uncompressed 24-bit TGA picture beside it.
//
// Exit status: 0 when the picture was written, 1 on every failure (no picture is then written).
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <sys/mman.h>
#include <string>

#include "compressor/band_pool.h"
#include "compressor/command_line.h"
#include "compressor/input_file.h"
#include "compressor/messages.h"
#include "compressor/output_file.h"
#include "compressor/screen.h"
#include "decompressor/band_decoder.h"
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

// All working storage is fixed and lives for the whole run: the bytes read last, and the ring of
// bands being read, painted and written.
block_buffers block;

// Bands travel in groups of up to slot_pixel_bytes of picture, so that the workers and this thread
// meet a dozen times per picture, not once per band, and the file is written in large pieces:
// the file system takes a megabyte in one write far faster than in small ones.
constexpr int slot_pixel_bytes = 1 << 20;
constexpr int slot_record_bytes = 1 << 19;
constexpr int slot_bands_max = 256;
static_assert(slot_pixel_bytes >= block_size_max * image_side_max * bytes_per_pixel, "a slot holds the widest band");
static_assert(slot_record_bytes >= band_records_room_max, "a slot holds the records of any band");

struct band_slot {
    std::uint8_t records[slot_record_bytes];
    std::uint8_t pixels[slot_pixel_bytes];  // the slot's bands' rows as they go to the file
    band_storage storage[slot_bands_max];
    int bands;
    long long offset;  // where the rows go in the file
    int error;         // errno of a failed write, else 0
};
// Painting and writing are a small share of the work, and a few workers keep up with the reading
// thread. The ring holds a slot for each and one more for this thread to fill meanwhile.
constexpr int painters_max = 3;
constexpr int ring_slots_max = painters_max + 1;
alignas(1 << 21) band_slot slots[ring_slots_max];  // aligned for large pages

struct band_painting {
    band_layout layout;
    const output_file* out;
    std::mutex* write_lock;
};

// A worker paints the slot's bands and writes their rows at their place in the file. One worker
// writes at a time: the file system serialises writes to one file anyway, and waiting for it
// costs less than contending for it.
void paint_slot(void* context, int slot_index) {
    const auto& painting = *static_cast<const band_painting*>(context);
    const band_layout& layout = painting.layout;
    band_slot& slot = slots[static_cast<std::size_t>(slot_index)];
    const std::size_t band_bytes = static_cast<std::size_t>(layout.width) * bytes_per_pixel * static_cast<std::size_t>(layout.block_size);
    const std::uint8_t* records = slot.records;
    for (int b = 0; b < slot.bands; ++b) {
        records = paint_band_records(layout, records, slot.storage[b], slot.pixels + static_cast<std::size_t>(b) * band_bytes);
    }
    const output_piece piece{slot.pixels, band_bytes * static_cast<std::size_t>(slot.bands)};
    const std::lock_guard<std::mutex> held(*painting.write_lock);
    slot.error = output_write_at(*painting.out, slot.offset, &piece, 1);
}

// Ends the workers on every way out of the run.
struct pool_guard {
    band_pool& pool;
    ~pool_guard() { pool_stop(pool); }
};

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

    // Fresh memory costs a page fault per page touched; the slots are a few megabytes, touched in a
    // few milliseconds, so large pages are asked for where the system gives them (a hint only).
    madvise(slots, sizeof slots, MADV_HUGEPAGE);
    console_open();
    draw_title();

    output_file out;
    band_pool pool;
    auto fail = [&](const std::string& line) {
        pool_stop(pool);  // the workers write to the file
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
    // This thread reads the bands' records; the workers paint them and write their rows.
    if (!output_flush(out)) return fail(write_failure_line(out.name, out.error));
    std::mutex write_lock;
    const band_painting painting{{x, bits, pattern_bytes, width}, &out, &write_lock};
    const int bands = height / x;
    const int band_bytes = width * bytes_per_pixel * x;
    const int bands_per_slot = band_bytes == 0 ? slot_bands_max : std::clamp(slot_pixel_bytes / band_bytes, 1, slot_bands_max);
    const int records_room = band_records_room(painting.layout);
    // No more workers than groups of bands: starting a thread costs more than a small picture.
    const int groups = (bands + bands_per_slot - 1) / bands_per_slot;
    pool_start(pool, std::min({pool_thread_count(), painters_max, std::max(groups, 1)}), paint_slot,
               const_cast<band_painting*>(&painting));
    const int ring_slots = std::min(pool.slots, pool.threads + 1);
    const pool_guard ending{pool};
    int bands_read = 0;
    int slots_filled = 0;
    int slots_done = 0;
    int cell_count = 0;
    // Waits for the oldest slot in flight and counts its bytes; false when its write failed.
    auto finish_oldest = [&] {
        const int slot_index = slots_done % ring_slots;
        pool_wait(pool, slot_index);
        ++slots_done;
        const band_slot& slot = slots[static_cast<std::size_t>(slot_index)];
        output_count_written(out, static_cast<long long>(slot.bands) * band_bytes, slot.error);
        return slot.error == 0;
    };
    while (bands_read < bands) {
        if (slots_filled - slots_done == ring_slots && !finish_oldest()) return fail(write_failure_line(out.name, out.error));
        const int slot_index = slots_filled % ring_slots;
        band_slot& slot = slots[static_cast<std::size_t>(slot_index)];
        slot.bands = 0;
        slot.offset = tga_header_size + static_cast<long long>(bands_read) * band_bytes;
        int length = 0;
        // The first slots are smaller (an eighth, a quarter, a half), so that the painting and the
        // writing start early.
        const int bands_here = std::max(1, std::min(bands_per_slot, (bands_per_slot >> 3) << std::min(slots_filled, 3)));
        while (slot.bands < bands_here && bands_read < bands && length + records_room <= slot_record_bytes) {
            int blocks = 0;
            length += read_band_records(source, painting.layout, block, slot.records + length, blocks, slot.storage[slot.bands]);
            // The bar only ever grows and nothing else is written during a band, so growing it once
            // for the band's last block read writes the same text as growing it block by block.
            if (blocks > 0) {
                advance_bar(bar_cells(decoding_fraction_done(width, bands_read * x, blocks * x, x, height)), cell_count);
            }
            if (source.error != 0) return fail(read_failure_line(name, source.error));
            ++slot.bands;
            ++bands_read;
        }
        pool_submit(pool, slot_index);
        ++slots_filled;
    }
    while (slots_done < slots_filled) {
        if (!finish_oldest()) return fail(write_failure_line(out.name, out.error));
    }
    // The final step, past the last band, fills whatever rounding left of the bar.
    advance_bar(bar_cells(decoding_fraction_done(width, bands * x, width, x, height)), cell_count);

    std::fclose(input);
    input = nullptr;
    if (!output_commit(out)) return fail(write_failure_line(out.name, out.error));
    end_display_scrolled();
    return exit_done;
}

}  // namespace

}  // namespace zub

int main(int argc, char** argv) { return zub::run_unzub(argc, argv); }
