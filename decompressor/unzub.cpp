// unzub: turns a ZUB stream back into an uncompressed 24-bit TGA picture beside it.
//
// Exit status: 0 when the picture was written, 1 on every failure (no picture is then written).
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <string>

#include "codec/band_pool.h"
#include "cli/command_line.h"
#include "cli/input_file.h"
#include "cli/messages.h"
#include "cli/output_file.h"
#include "cli/screen.h"
#include "decompressor/band_decoder.h"
#include "decompressor/block_decoder.h"
#include "formats/byte_source.h"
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

// The title panel takes rows 2 to 19; messages during the run go below it.
constexpr int first_row_below_panel = 20;

constexpr title_layout unzub_title = {"UNZUB 1.10", 22, "      NOW DECOMPRESSING ! ! !       ", 5, true};

// All working storage is fixed and lives for the whole run: the bytes read last, and the ring of
// bands being read, painted and written.
block_buffers block;

// The picture file is written a slot at a time, each slot a stretch of the file that ends at a
// multiple of its size (a megabyte, after a few smaller first ones): the file system takes such a
// write about twice as fast as the same bytes at another place, and a megabyte in one write
// far faster than in small ones. A slot holds the bands that reach into its stretch; a band that
// crosses its end is painted by both slots, each keeping its own part. A slot whose records fill up
// first (2-pixel blocks of many colours, or a stream that ended, whose records are stored at their
// largest) ends early, where a band starts; the next one ends at a multiple of its size again.
constexpr int slot_pixel_bytes = 1 << 20;
constexpr int slot_record_bytes = 3 << 18;  // the records of a megabyte of blocks of 3 pixels or more
constexpr int slot_bands_max = 256;
constexpr int band_bytes_max = block_size_max * image_side_max * bytes_per_pixel;
static_assert(slot_record_bytes >= band_records_room_max, "a slot holds the records of any band");

struct band_slot {
    std::uint8_t records[slot_record_bytes];
    std::uint8_t pixels[slot_pixel_bytes];      // the file's bytes from offset on
    std::uint8_t crossing[band_bytes_max];      // a band that crosses an end of the slot, whole
    band_storage storage[slot_bands_max];
    int first_band;    // the slot's bands are first_band .. first_band + bands - 1
    int bands;
    long long offset;  // of pixels[0] in the file
    int size;          // bytes of the file from offset
    int error;         // errno of a failed write, else 0
};
// A few workers paint and write while this thread reads. The ring holds a slot for each and one
// more for this thread to fill meanwhile: at most five slots of 1.8 MB, large pages included.
constexpr int painters_max = 4;
constexpr int ring_slots_max = painters_max + 1;
alignas(1 << 21) band_slot slots[ring_slots_max];  // aligned for large pages

// Where the slot that starts at offset ends, before the end of the file: the first slots are an
// eighth, a quarter and a half of the others, so that painting and writing start early.
long long slot_end(long long offset) {
    if (offset < slot_pixel_bytes) {
        long long end = slot_pixel_bytes / 8;
        while (end <= offset) end *= 2;
        return end;
    }
    return (offset / slot_pixel_bytes + 1) * slot_pixel_bytes;
}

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
    const long long band_bytes = static_cast<long long>(layout.width) * bytes_per_pixel * layout.block_size;
    const long long slot_start = slot.offset;
    const long long slot_stop = slot.offset + slot.size;
    const std::uint8_t* records = slot.records;
    for (int b = 0; b < slot.bands; ++b) {
        const long long start = tga_header_size + (slot.first_band + b) * band_bytes;
        const long long from = std::max(start, slot_start);
        const long long to = std::min(start + band_bytes, slot_stop);
        if (from == start && to == start + band_bytes) {
            records = paint_band_records(layout, records, slot.storage[b], slot.pixels + (start - slot_start));
        } else {
            records = paint_band_records(layout, records, slot.storage[b], slot.crossing);
            std::memcpy(slot.pixels + (from - slot_start), slot.crossing + (from - start), static_cast<std::size_t>(to - from));
        }
    }
    const output_piece piece{slot.pixels, static_cast<std::size_t>(slot.size)};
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
    std::uint8_t picture_head[tga_header_size];  // the first slot's first bytes
    encode_tga_header(width, height, picture_head);

    const int bits = bits_per_index(header.colours);
    const int pattern_bytes = pattern_byte_count(x, bits);
    open_bar_row();

    // A stream that ends early is decoded to the end all the same: every missing block repeats the
    // bytes read last, so the picture always has the size its header gives.
    // This thread reads the bands' records; the workers paint them and write their slot of the file.
    std::mutex write_lock;
    const band_painting painting{{x, bits, pattern_bytes, width}, &out, &write_lock};
    const int bands = height / x;
    const long long band_bytes = static_cast<long long>(width) * bytes_per_pixel * x;
    // Bands of no bytes (a picture of no width) hold no records either: the header is the file.
    const long long file_bytes = tga_header_size + (band_bytes == 0 ? 0 : bands * band_bytes);
    const int records_room = band_records_room(painting.layout);
    // No more workers than slots: starting a thread costs more than a small picture.
    const int slot_count = static_cast<int>(file_bytes / slot_pixel_bytes) + 4;
    pool_start(pool, std::min({pool_thread_count(), painters_max, slot_count}), paint_slot, const_cast<band_painting*>(&painting));
    const int ring_slots = std::min(pool.slots, pool.threads + 1);
    const pool_guard ending{pool};
    int bands_read = 0;
    int slots_filled = 0;
    int slots_done = 0;
    int cell_count = 0;
    // The records of the band read last, for the next slot when the band crosses into it.
    struct {
        const std::uint8_t* records = nullptr;
        int length = 0;
        band_storage storage{};
    } last_band;
    // Waits for the oldest slot in flight and counts its bytes; false when its write failed.
    auto finish_oldest = [&] {
        const int slot_index = slots_done % ring_slots;
        pool_wait(pool, slot_index);
        ++slots_done;
        const band_slot& slot = slots[static_cast<std::size_t>(slot_index)];
        output_count_written(out, slot.size, slot.error);
        return slot.error == 0;
    };
    for (long long offset = 0; offset < file_bytes;) {
        if (slots_filled - slots_done == ring_slots && !finish_oldest()) return fail(write_failure_line(out.name, out.error));
        const int slot_index = slots_filled % ring_slots;
        band_slot& slot = slots[static_cast<std::size_t>(slot_index)];
        long long end = std::min(file_bytes, slot_end(offset));
        slot.offset = offset;
        slot.first_band = band_bytes == 0 || offset <= tga_header_size ? 0 : static_cast<int>((offset - tga_header_size) / band_bytes);
        slot.bands = 0;
        if (offset == 0) std::memcpy(slot.pixels, picture_head, sizeof picture_head);
        int length = 0;
        for (int b = slot.first_band; band_bytes > 0 && b < bands && tga_header_size + b * band_bytes < end; ++b) {
            if (slot.bands == slot_bands_max || length + records_room > slot_record_bytes) {
                end = tga_header_size + b * band_bytes;  // full: the slot ends where band b starts
                break;
            }
            band_storage& storage = slot.storage[slot.bands];
            std::uint8_t* records = slot.records + length;
            if (b < bands_read) {
                // The band that crossed the end of the slot before: its records once more. (With
                // one thread the slot is that slot itself.)
                std::memmove(records, last_band.records, static_cast<std::size_t>(last_band.length));
                storage = last_band.storage;
                length += last_band.length;
            } else {
                int blocks = 0;
                const int bytes = read_band_records(source, painting.layout, block, records, blocks, storage);
                // The bar only ever grows and nothing else is written during a band, so growing it
                // once for the band's last block read writes the same text as growing it block by
                // block.
                if (blocks > 0) {
                    advance_bar(bar_cells(decoding_fraction_done(width, bands_read * x, blocks * x, x, height)), cell_count);
                }
                if (source.error != 0) return fail(read_failure_line(name, source.error));
                last_band = {records, bytes, storage};
                length += bytes;
                ++bands_read;
            }
            ++slot.bands;
        }
        slot.size = static_cast<int>(end - offset);
        pool_submit(pool, slot_index);
        ++slots_filled;
        offset = end;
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

int main(int argc, char** argv) {
    zub::open_closed_standard_descriptors();
    zub::ignore_file_size_signal();
    return zub::run_unzub(argc, argv);
}
