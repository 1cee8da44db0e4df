// unzub: turns a ZUB stream back into an uncompressed 24-bit TGA picture beside it.
//
// Exit status: 0 when the picture was written, 1 on every failure (no picture is then written).
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <string>

#include "codec/band_pool.h"
#include "cli/command_line.h"
#include "cli/input_file.h"
#include "cli/mapped_input.h"
#include "cli/messages.h"
#include "cli/output_file.h"
#include "cli/screen.h"
#include "cli/threads_setting.h"
#include "decompressor/band_decoder.h"
#include "decompressor/block_decoder.h"
#include "formats/byte_source.h"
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

// The title panel takes rows 2 to 19; messages during the run go below it.
constexpr int first_row_below_panel = 20;

constexpr title_layout unzub_title = {"UNZUB " ZUB_VERSION_TEXT, 22, "      NOW DECOMPRESSING ! ! !       ", 5, true};

// All working storage is fixed and lives for the whole run: the bytes read last, and the ring of
// bands being read, painted and written.
block_buffers block;

// The picture file is written a slot at a time, each slot a stretch of the file that ends at a
// multiple of its size, 128 KB: small enough that a worker's slot stays in its core's cache from
// the painting to the write (writing from warm memory that is reused costs the system about half as
// much as writing from fresh pages, which must be faulted in and zeroed first), large enough that
// the writes are few. A slot holds the bands that reach into its stretch; a band that
// crosses its end is painted by both slots, each keeping its own part. A slot whose records fill up
// first (2-pixel blocks of many colours, or a stream that ended, whose records are stored at their
// largest) ends early, where a band starts; the next one ends at a multiple of its size again.
constexpr int slot_pixel_bytes = 1 << 17;
constexpr int slot_record_bytes = 3 << 16;  // the records of 128 KB of blocks of 3 pixels or more
constexpr int slot_bands_max = 256;
constexpr int band_bytes_max = block_size_max * image_side_max * bytes_per_pixel;
static_assert(slot_record_bytes >= band_records_room_max, "a slot holds the records of any band");
static_assert(slot_pixel_bytes >= band_bytes_max, "a band crosses one end of a slot at most");

struct alignas(64) picture_slot {
    std::uint8_t records[slot_record_bytes];
    std::uint8_t crossing[band_bytes_max];      // a band that crosses an end of the slot, whole
    // The picture's pixels start past its header, 18 bytes into the file: pixels[] starts that far
    // short of a cache line, so that the rows lie in memory as aligned as they would without the
    // header (painting the photograph's x=4 y=4 stream with its rows 2 bytes off 4-byte alignment
    // took 12% longer).
    std::uint8_t header_room[64 - tga_header_size];
    // The file's bytes from offset on; on one thread, with room past the slot's end for the band
    // that crosses it, painted whole in place.
    std::uint8_t pixels[slot_pixel_bytes + band_bytes_max];
    band_storage storage[slot_bands_max];
    const std::uint8_t* in_place[slot_bands_max];  // where a band's records lie in the mapped stream, else nullptr
    int first_band;    // the slot's bands are first_band .. first_band + bands - 1
    int bands;
    int turn;          // the slot's place among the writes: slots are written in file order
    long long offset;  // of pixels[0] in the file
    int size;          // bytes of the file from offset
    int error;         // errno of a failed write, else 0
    bool painted;      // painted while the records were read, by this thread
    bool written_here; // and written by it too, not handed to the workers
};
static_assert((offsetof(picture_slot, pixels) + tga_header_size) % 64 == 0 && offsetof(picture_slot, crossing) % 64 == 0,
              "rows of the picture and of a band aside start at cache lines");

// A few workers paint and write while this thread reads. The ring holds a slot for each and one
// more for this thread to fill meanwhile: five slots of 370 KB. Writes go one at a time, and
// painting a slot of 8-pixel blocks of 16 colours takes about twice as long as writing it: three
// workers paint while the fourth writes.
constexpr int painters_max = 4;
constexpr int ring_slots_max = painters_max + 1;
alignas(4096) picture_slot slots[ring_slots_max];

// Where the slot that starts at offset ends, before the end of the file.
long long slot_end(long long offset) { return (offset / slot_pixel_bytes + 1) * slot_pixel_bytes; }

// What the painters share.
struct band_painting {
    band_layout layout;
    const output_file* out;
    std::atomic<int>* next_turn;  // the turn of the slot to be written next
};

// The part of a band painted whole into slot.crossing (the band starts at start in the file) that
// lies in the slot's stretch, which ends at end: the only part of it the slot keeps.
void copy_crossing_part(picture_slot& slot, long long start, long long band_bytes, long long end) {
    const long long from = std::max(start, slot.offset);
    const long long to = std::min(start + band_bytes, end);
    std::memcpy(slot.pixels + (from - slot.offset), slot.crossing + (from - start), static_cast<std::size_t>(to - from));
}

// Waits until the slots before this one are written: a few writes of some tens of microseconds
// each, so a spin of some hundreds of microseconds, then a sleep on the counter. Waking a thread
// that sleeps can take longer than a write on a virtual machine, and the file waits meanwhile.
void wait_for_turn(std::atomic<int>& next_turn, int turn) {
    constexpr int spins_max = 20000;
    for (int spins = 0;; ++spins) {
        const int now = next_turn.load(std::memory_order_acquire);
        if (now == turn) return;
        if (spins < spins_max) {
            pool_relax();
        } else {
            next_turn.wait(now);
        }
    }
}

// A worker paints the slot's bands and writes their rows at their place in the file. The slots are
// written one at a time and in file order: the file system serialises writes to one file anyway,
// and a write past one still missing, which leaves a hole to fill, costs it more.
void paint_slot(void* context, int slot_index) {
    const auto& painting = *static_cast<const band_painting*>(context);
    const band_layout& layout = painting.layout;
    picture_slot& slot = slots[static_cast<std::size_t>(slot_index)];
    const long long band_bytes = static_cast<long long>(layout.width) * bytes_per_pixel * layout.block_size;
    const long long slot_start = slot.offset;
    const long long slot_stop = slot.offset + slot.size;
    const std::uint8_t* records = slot.records;
    for (int b = 0; b < slot.bands && !slot.painted; ++b) {
        const long long start = tga_header_size + (slot.first_band + b) * band_bytes;
        const long long from = std::max(start, slot_start);
        const long long to = std::min(start + band_bytes, slot_stop);
        const bool inside = from == start && to == start + band_bytes;
        std::uint8_t* rows = inside ? slot.pixels + (start - slot_start) : slot.crossing;
        if (slot.in_place[b] != nullptr) {
            paint_band_records(layout, records, slot.in_place[b], slot.storage[b], rows);
            records += layout.width / layout.block_size;  // only K of each record is in the slot
        } else {
            records = paint_band_records(layout, records, slot.storage[b], rows);
        }
        if (!inside) copy_crossing_part(slot, start, band_bytes, slot_stop);
    }
    const output_piece piece{slot.pixels, static_cast<std::size_t>(slot.size)};
    wait_for_turn(*painting.next_turn, slot.turn);
    slot.error = output_write_at(*painting.out, slot.offset, &piece, 1);
    painting.next_turn->store(slot.turn + 1, std::memory_order_release);
    painting.next_turn->notify_all();
}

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

// One run: the files, the stream's layout and how far the reading, painting and writing have come.
struct run_state {
    std::string name;  // as the messages show it: the file part upper-cased
    std::FILE* input = nullptr;
    output_file out;
    band_pool pool;
    band_painting painting{};
    byte_source* source = nullptr;
    int width = 0;
    int height = 0;
    int x = 0;
    int bands = 0;
    long long band_bytes = 0;  // of the picture file
    long long file_bytes = 0;
    int records_room = 0;      // for one band's records
    int ring_slots = 1;
    int bands_read = 0;
    int slots_filled = 0;
    int slots_done = 0;
    int cell_count = 0;
    // The records of the band read last, for the next slot when the band crosses into it.
    const std::uint8_t* last_records = nullptr;
    int last_length = 0;
    band_storage last_storage{};
    const std::uint8_t* last_in_place = nullptr;
};

pool_stacks stacks;
byte_source source;

// The stream of a regular file is read from the file's pages where they lie (mapped), not copied
// into a buffer by read calls: the reading thread is the one the workers wait for. Nothing points
// into the pages once a band's records are copied into its slot, so they are let go again a few
// megabytes behind the reading, and a long stream never stays resident as a whole.
mapped_input mapped;
// Records the workers paint where they lie are those of the slots in flight: a ring of slots, each
// of a stretch of 128 KB and a band crossing into the next, and a band's records take at most 1.2
// times its pixels' bytes (a record of x * x pixels, 3 bytes each, has x * x * bits / 8 bytes of
// pattern and no more colours than pixels). The pages let go lie a whole step behind the reading.
constexpr std::size_t release_step = std::size_t{2} << 20;
static_assert(ring_slots_max * (slot_pixel_bytes + band_bytes_max) * 6 / 5 < release_step, "no slot in flight points behind the step");

// Maps the file whole and reads the source from there; false (the source untouched) for a file
// that is not a regular one, or that cannot be mapped.
bool read_in_place(std::FILE* file, byte_source& from) {
    if (!map_input(fileno(file), mapped)) return false;
    start_memory_source(from, mapped.bytes, mapped.size);
    return true;
}

// Lets go of the pages read more than a release step ago, a step at a time.
void release_read_pages(const byte_source& from) {
    if (mapped.bytes != nullptr && from.next >= mapped.released + 2 * release_step) {
        release_mapped_before(mapped, mapped.released + release_step);
    }
}

int fail_during_run(run_state& run, const std::string& line) {
    pool_stop(run.pool);  // the workers write to the file
    output_discard(run.out);
    console_set_abort_file(nullptr);
    if (run.input != nullptr) std::fclose(run.input);
    run.input = nullptr;
    clear_for_message(first_row_below_panel);
    write_message({line});
    return exit_failed;
}

// Waits for the oldest slot in flight and counts its bytes; false when its write failed.
bool finish_oldest(run_state& run) {
    const int slot_index = run.slots_done % run.ring_slots;
    const picture_slot& slot = slots[static_cast<std::size_t>(slot_index)];
    if (!slot.written_here) pool_wait(run.pool, slot_index);
    ++run.slots_done;
    output_count_written(run.out, slot.size, slot.error);
    return slot.error == 0;
}

// Reads the next band's records into storage, at records; false when the stream failed to read.
// The bar only ever grows and nothing else is written during a band, so growing it once for the
// band's last block read writes the same text as growing it block by block.
// Without workers the band is painted into rows as it is read, when rows is given.
bool read_band(run_state& run, std::uint8_t* records, band_storage& storage, const std::uint8_t*& in_place, std::uint8_t* rows) {
    int blocks = 0;
    int whole_blocks = 0;
    in_place = nullptr;
    const band_layout& layout = run.painting.layout;
    // A mapped stream stays where it is: its records are not copied.
    const int bytes = rows != nullptr ? decode_band(*run.source, layout, block, records, blocks, storage, whole_blocks, rows, in_place)
                                      : read_band_records(*run.source, layout, block, records, blocks, storage, whole_blocks, in_place);
    if (blocks > 0) {
        advance_bar(bar_cells(decoding_fraction_done(run.width, run.bands_read * run.x, blocks * run.x, run.x, run.height)),
                    run.cell_count);
    }
    if (run.source->error != 0) return false;
    run.last_records = records;
    run.last_length = bytes;
    run.last_storage = storage;
    run.last_in_place = in_place;
    ++run.bands_read;
    return true;
}

// Fills the slot for the stretch of the file from offset on with the records of the bands that
// reach into it, and returns where the stretch ends; -1 when the stream failed to read.
long long fill_slot(run_state& run, picture_slot& slot, long long offset, const std::uint8_t* picture_head) {
    long long end = std::min(run.file_bytes, slot_end(offset));
    // On one thread the ring is this one slot, and a band that crosses its end is painted whole
    // past it: the next stretch starts with the band's rest, moved to the front.
    const bool alone = run.pool.threads == 1;
    const long long previous_offset = slot.offset;
    slot.offset = offset;
    slot.first_band = run.band_bytes == 0 || offset <= tga_header_size ? 0 : static_cast<int>((offset - tga_header_size) / run.band_bytes);
    slot.bands = 0;
    if (offset == 0) std::memcpy(slot.pixels, picture_head, tga_header_size);
    // Without workers this thread paints each band as it reads it, in place (past the end for the
    // band that crosses it, as said above). It paints the first slot with workers too, and writes
    // it, since the workers are only starting then: a band crossing that slot's end is painted
    // whole aside and its part copied below, the rest being the next slot's worker's.
    slot.painted = alone || run.slots_filled == 0;
    int length = 0;
    for (int b = slot.first_band; run.band_bytes > 0 && b < run.bands && tga_header_size + b * run.band_bytes < end; ++b) {
        if (slot.bands == slot_bands_max || length + run.records_room > slot_record_bytes) {
            end = tga_header_size + b * run.band_bytes;  // full: the slot ends where band b starts
            break;
        }
        band_storage& storage = slot.storage[slot.bands];
        std::uint8_t* records = slot.records + length;
        const long long start = tga_header_size + b * run.band_bytes;
        if (b < run.bands_read) {
            if (slot.painted) {
                // One thread: the slot is the one before, which holds the band's rest past its end.
                std::memmove(slot.pixels, slot.pixels + (offset - previous_offset), static_cast<std::size_t>(start + run.band_bytes - offset));
            } else {
                // The band that crossed the end of the slot before: its records once more.
                std::memmove(records, run.last_records, static_cast<std::size_t>(run.last_length));
                storage = run.last_storage;
                slot.in_place[slot.bands] = run.last_in_place;
                length += run.last_length;
            }
        } else {
            const bool inside = start >= offset && start + run.band_bytes <= end;
            std::uint8_t* rows = !slot.painted ? nullptr : inside || alone ? slot.pixels + (start - offset) : slot.crossing;
            if (!read_band(run, records, storage, slot.in_place[slot.bands], rows)) return -1;
            if (!slot.painted) length += run.last_length;  // painted records are not kept
            if (slot.painted && !inside && !alone) copy_crossing_part(slot, start, run.band_bytes, end);
        }
        ++slot.bands;
    }
    slot.size = static_cast<int>(end - offset);
    return end;
}

int run_unzub(int argc, char** argv) {
    if (argc != 2) return usage();

    run_state run;
    run.name = upper_case_file_part(argv[1]);
    run.input = open_input(argv[1], run.name);
    if (run.input == nullptr) {
        write_message({open_failure_line(run.name, "input")});
        return exit_failed;
    }

    console_open();
    draw_title();

    // The source is fresh (one run a process) and large: given its file in place, not copied.
    if (!read_in_place(run.input, source)) source.file = run.input;
    run.source = &source;
    std::uint8_t stream_head[stream_header_size];
    if (read_available(source, stream_head, sizeof stream_head) != sizeof stream_head) {
        return fail_during_run(run, source.error != 0 ? read_failure_line(run.name, source.error) : short_input_line(run.name, "stream header"));
    }
    const stream_header header = decode_stream_header(stream_head);
    if (!stream_header_fits(header)) return fail_during_run(run, "Unable to read '" + run.name + "': its header is not that of a ZUB stream.");

    if (!output_create(run.out, output_name_for(run.name))) return fail_during_run(run, open_failure_line(run.out.name, "output"));
    console_set_abort_file(run.out.temp_name.c_str());
    run.width = header.width;
    run.height = header.height;
    run.x = header.block_size;
    std::uint8_t picture_head[tga_header_size];  // the first slot's first bytes
    encode_tga_header(run.width, run.height, picture_head);

    const int bits = bits_per_index(header.colours);
    open_bar_row();

    // A stream that ends early is decoded to the end all the same: every missing block repeats the
    // bytes read last, so the picture always has the size its header gives.
    // This thread reads the bands' records; the workers paint them and write their slot of the file.
    std::atomic<int> next_turn{0};
    run.painting = {{run.x, bits, pattern_byte_count(run.x, bits), run.width}, &run.out, &next_turn};
    run.bands = run.height / run.x;
    run.band_bytes = static_cast<long long>(run.width) * bytes_per_pixel * run.x;
    // Bands of no bytes (a picture of no width) hold no records either: the header is the file.
    run.file_bytes = tga_header_size + (run.band_bytes == 0 ? 0 : run.bands * run.band_bytes);
    run.records_room = band_records_room(run.painting.layout);
    output_reserve(run.out, run.file_bytes);
    // No more workers than slots: starting a thread costs more than a small picture.
    const int slot_count = static_cast<int>((run.file_bytes + slot_pixel_bytes - 1) / slot_pixel_bytes);
    pool_start(run.pool, std::min({pool_threads_for(threads_setting()), painters_max, slot_count}), paint_slot, &run.painting,
               &stacks);
    run.ring_slots = std::min(run.pool.slots, run.pool.threads + 1);
    const pool_guard ending{run.pool};
    for (long long offset = 0; offset < run.file_bytes;) {
        if (run.slots_filled - run.slots_done == run.ring_slots && !finish_oldest(run)) {
            return fail_during_run(run, write_failure_line(run.out.name, run.out.error));
        }
        const int slot_index = run.slots_filled % run.ring_slots;
        offset = fill_slot(run, slots[static_cast<std::size_t>(slot_index)], offset, picture_head);
        if (offset < 0) return fail_during_run(run, read_failure_line(run.name, source.error));
        release_read_pages(source);
        picture_slot& slot = slots[static_cast<std::size_t>(slot_index)];
        slot.turn = run.slots_filled;
        slot.written_here = slot.painted && run.pool.threads > 1;
        if (slot.written_here) {
            paint_slot(&run.painting, slot_index);
        } else {
            pool_submit(run.pool, slot_index);
        }
        ++run.slots_filled;
    }
    while (run.slots_done < run.slots_filled) {
        if (!finish_oldest(run)) return fail_during_run(run, write_failure_line(run.out.name, run.out.error));
    }
    // Every slot is written: the workers have nothing left to do, and the exit does not wait for
    // them to wake and end (a worker woken on a busy machine may wait milliseconds for a core).
    pool_stop_at_exit(run.pool);
    // The final step, past the last band, fills whatever rounding left of the bar.
    advance_bar(bar_cells(decoding_fraction_done(run.width, run.bands * run.x, run.width, run.x, run.height)), run.cell_count);

    std::fclose(run.input);
    run.input = nullptr;
    // A stream file cut short by another process while it was mapped was read as zeros past the
    // cut: the picture made of them is not kept.
    if (mapped_input_was_cut()) return fail_during_run(run, read_failure_line(run.name, EIO));
    const bool committed = output_commit(run.out);
    console_set_abort_file(nullptr);
    if (!committed) return fail_during_run(run, write_failure_line(run.out.name, run.out.error));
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
