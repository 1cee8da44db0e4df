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

// Reads the band's rows (when the workers read them) and codes it in slot, then hands the result
// over unless another thread has claimed the band first; true when it did. Only with workers is the
// time taken, for encoder_take_over.
bool code_and_hand_over(band_encoder& encoder, int flight_index, coding_slot& slot) {
    band_record& band = encoder.flight[flight_index];
    const bool timed = encoder.pool.threads > 1;
    const long long start = timed ? pool_clock() : 0;
    int error = 0;
    read_status read = read_status::ok;
    if (encoder.rows.any_thread) read = encoder.rows.read_rows(encoder.rows.context, band.first_row, encoder.coding.x, slot.band, error);
    if (read == read_status::ok) code_band(encoder.coding, slot);
    if (band.claimed.exchange(true)) return false;
    band.read = read;
    band.read_error = error;
    if (read != read_status::ok) return true;
    band.record_bytes = slot.record_bytes;
    if (encoder.room != nullptr) {
        std::memcpy(encoder.room + static_cast<std::size_t>(flight_index) * encoder.band_room, slot.records,
                    static_cast<std::size_t>(slot.record_bytes));
    }
    if (timed) encoder.band_time.store(pool_clock() - start, std::memory_order_relaxed);
    return true;
}

void code_slot(void* context, int flight_index) {
    auto& encoder = *static_cast<band_encoder*>(context);
    band_record& band = encoder.flight[flight_index];
    if (encoder.pool.threads > 1) band.started.store(pool_clock(), std::memory_order_relaxed);
    code_and_hand_over(encoder, flight_index, slot_for(encoder, band.first_row / encoder.coding.x));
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
    // The thread the pool gave the band before must be done with its place, even when that band was
    // taken over (by now it nearly always is).
    if (band >= encoder.ring) pool_wait(encoder.pool, flight_index);
    band_record& record = encoder.flight[flight_index];
    record.records = encoder.room != nullptr ? encoder.room + static_cast<std::size_t>(flight_index) * encoder.band_room
                                             : encoder.slots[0].records;
    record.record_bytes = 0;
    record.first_row = band * encoder.coding.x;
    record.read = read_status::ok;
    record.read_error = 0;
    record.claimed.store(false, std::memory_order_relaxed);
    record.taken_over.store(false, std::memory_order_relaxed);
    record.started.store(0, std::memory_order_relaxed);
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
    return !handed_over(encoder, band) || encoder.flight[band % encoder.ring].taken_over.load() ||
           pool_done(encoder.pool, band % encoder.ring);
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
    const band_record& record = encoder.flight[flight_index];
    if (handed_over(encoder, band) && !record.taken_over.load()) pool_wait(encoder.pool, flight_index);
    // A worker's failed read ends the reading too.
    if (record.read != read_status::ok) encoder.read_failed = true;
    return &record;
}

namespace {

// Past the four times, a margin for the clock and the moments the thread waits for its rows.
constexpr long long take_over_margin = 100'000;

// The moment encoder_take_over would code the oldest band again, or 0 when it would not: the
// workers do not read the rows, the band is not on a worker yet, or a thread is handing it over.
long long take_over_moment(band_encoder& encoder) {
    if (!encoder.rows.any_thread || encoder.pool.threads == 1 || in_flight(encoder) == 0) return 0;
    const int band = encoder.bands_taken;
    const band_record& record = encoder.flight[band % encoder.ring];
    const long long started = record.started.load(std::memory_order_relaxed);
    const long long typical = encoder.band_time.load(std::memory_order_relaxed);
    if (!handed_over(encoder, band) || started == 0 || typical == 0 || record.claimed.load()) return 0;
    return started + 4 * typical + take_over_margin;
}

}  // namespace

bool encoder_take_over(band_encoder& encoder) {
    const long long moment = take_over_moment(encoder);
    if (moment == 0 || pool_clock() < moment) return false;
    const int flight_index = encoder.bands_taken % encoder.ring;
    if (!code_and_hand_over(encoder, flight_index, encoder.slots[pool_thread_index()])) return false;
    encoder.flight[flight_index].taken_over.store(true);
    return true;
}

bool encoder_wait_a_while(band_encoder& encoder) {
    const long long moment = take_over_moment(encoder);
    if (moment == 0) return false;
    pool_wait_until(encoder.pool, encoder.bands_taken % encoder.ring, moment);
    return true;
}

void encoder_release(band_encoder& encoder, int count) {
    encoder.bands_released = std::min(encoder.bands_released + count, encoder.bands_taken);
}

}  // namespace zub
