#include "codec/band_encoder.h"

#include <algorithm>
#include <cstring>

#include "formats/limits.h"
#include "formats/pattern.h"
#include "formats/zub_stream.h"

namespace zub {

namespace {

// The most bytes a band's records take: every block with as many colours as it may have (no more
// than it has pixels), and behind the last record room for encode_block_record's fixed-size copies.
// Whole cache lines, so that no two threads write to one.
std::size_t band_room_for(const band_coding& coding) {
    const int blocks = coding.coded_width / coding.x;
    const int colours = std::min(coding.y, coding.x * coding.x);
    const int record_max = pattern_byte_count(coding.x, bits_per_index(coding.y)) + colours * bytes_per_pixel;
    const auto bytes = static_cast<std::size_t>(blocks * record_max + block_record_bytes_max);
    return (bytes + 63) / 64 * 64;
}

// The slot a band is read and coded in: the coding thread's own when the workers read the rows,
// else the band's place in the ring of slots.
coding_slot& slot_for(band_encoder& encoder, int band) {
    return encoder.slots[encoder.rows.any_thread ? pool_thread_index() : band % encoder.slot_ring];
}

void code_slot(void* context, int flight_index) {
    auto& encoder = *static_cast<band_encoder*>(context);
    band_record& band = encoder.flight[flight_index];
    coding_slot& slot = slot_for(encoder, band.first_row / encoder.coding.x);
    if (encoder.rows.any_thread) {
        band.read = encoder.rows.read_rows(encoder.rows.context, band.first_row, encoder.coding.x, slot.band, band.read_error);
        if (band.read != read_status::ok) return;
    }
    code_band(encoder.coding, slot);
    band.record_bytes = slot.record_bytes;
    if (encoder.room != nullptr) {
        std::memcpy(encoder.room + static_cast<std::size_t>(flight_index) * encoder.band_room, slot.records,
                    static_cast<std::size_t>(slot.record_bytes));
    }
}

int in_flight(const band_encoder& encoder) { return encoder.bands_read - encoder.bands_taken; }
int in_room(const band_encoder& encoder) { return encoder.bands_read - encoder.bands_released; }

}  // namespace

void encoder_start(band_encoder& encoder, const band_coding& coding, int bands, int threads, const row_source& rows,
                   coding_slot* slots, int slot_count, std::uint8_t* room, std::size_t room_size, bool one_at_a_time,
                   pool_stacks* stacks) {
    encoder.slots = slots;
    encoder.coding = coding;
    encoder.rows = rows;
    encoder.bands = bands;
    encoder.bands_read = 0;
    encoder.bands_taken = 0;
    encoder.bands_released = 0;
    encoder.one_at_a_time = one_at_a_time;
    encoder.read_failed = false;
    encoder.band_room = band_room_for(coding);
    // No more threads than bands (starting a thread costs more than coding a small picture), than
    // the slots serve, or than the room holds two bands each for.
    const auto room_bands = [&](std::size_t size) {
        return room == nullptr ? 0 : static_cast<int>(std::min<std::size_t>(size / encoder.band_room, pool_slots_max));
    };
    const int slots_each = rows.any_thread ? 1 : 2;
    const int wanted = std::min({pool_threads_for(threads), std::max(bands, 1), std::max(slot_count / slots_each, 1),
                                 std::max(room_bands(room_size) / 2, 1)});
    const int ring = room_bands(wanted == 1 ? std::min(room_size, encoder_room_one_thread) : room_size);
    encoder.room = ring >= 2 ? room : nullptr;
    encoder.ring = ring >= 2 ? ring : 1;
    encoder.slot_ring = wanted == 1 ? 1 : std::min(pool_slots_for(wanted), encoder.ring);
    pool_start(encoder.pool, wanted, code_slot, &encoder, stacks, true);
}

bool encoder_may_read(band_encoder& encoder) {
    if (encoder.read_failed || encoder.bands_read >= encoder.bands || in_room(encoder) >= encoder.ring ||
        (encoder.one_at_a_time && in_flight(encoder) > 0)) {
        return false;
    }
    // Rows read here go to the slot of the band slot_ring bands back, which must be coded by now.
    const int previous = encoder.bands_read - encoder.slot_ring;
    return encoder.rows.any_thread || previous < encoder.bands_taken || pool_done(encoder.pool, previous % encoder.ring);
}

void encoder_read(band_encoder& encoder) {
    const int band = encoder.bands_read++;
    const int flight_index = band % encoder.ring;
    band_record& record = encoder.flight[flight_index];
    record.records = encoder.room != nullptr ? encoder.room + static_cast<std::size_t>(flight_index) * encoder.band_room
                                             : encoder.slots[0].records;
    record.record_bytes = 0;
    record.first_row = band * encoder.coding.x;
    record.read = read_status::ok;
    record.read_error = 0;
    if (!encoder.rows.any_thread) {
        coding_slot& slot = slot_for(encoder, band);
        record.read = encoder.rows.read_rows(encoder.rows.context, record.first_row, encoder.coding.x, slot.band, record.read_error);
        if (record.read != read_status::ok) {
            // Never handed over: it comes back as it is, after the bands before it.
            encoder.read_failed = true;
            return;
        }
    }
    pool_submit(encoder.pool, flight_index);
}

namespace {

// A band that failed to read on this thread was never handed to the pool; it is the last one read.
bool handed_over(const band_encoder& encoder, int band) {
    return !(encoder.read_failed && !encoder.rows.any_thread && band == encoder.bands_read - 1);
}

}  // namespace

bool encoder_ready(band_encoder& encoder) {
    if (in_flight(encoder) == 0) return false;
    const int band = encoder.bands_taken;
    return !handed_over(encoder, band) || pool_done(encoder.pool, band % encoder.ring);
}

bool encoder_help(band_encoder& encoder) {
    // Near the end the caller only writes: a band it coded then would hold up the writing of those the
    // workers finish meanwhile, with nothing left for the workers to do.
    const band_pool& pool = encoder.pool;
    const int not_started = pool.submitted.load(std::memory_order_relaxed) - pool.taken.load(std::memory_order_relaxed) +
                            encoder.bands - encoder.bands_read;
    return (encoder.one_at_a_time || not_started > pool.workers) && pool_help(encoder.pool);
}

const band_record* encoder_take(band_encoder& encoder) {
    if (in_flight(encoder) == 0) return nullptr;
    const int band = encoder.bands_taken++;
    const int flight_index = band % encoder.ring;
    if (handed_over(encoder, band)) pool_wait(encoder.pool, flight_index);
    const band_record& record = encoder.flight[flight_index];
    // A worker's failed read ends the reading too.
    if (record.read != read_status::ok) encoder.read_failed = true;
    return &record;
}

void encoder_release(band_encoder& encoder, int count) {
    encoder.bands_released = std::min(encoder.bands_released + count, encoder.bands_taken);
}

}  // namespace zub
