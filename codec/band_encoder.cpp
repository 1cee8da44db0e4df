#include "codec/band_encoder.h"

#include <algorithm>

namespace zub {

namespace {

void code_slot(void* context, int slot_index) {
    auto& encoder = *static_cast<band_encoder*>(context);
    coding_slot& slot = encoder.slots[slot_index];
    if (encoder.rows.any_thread) {
        slot.read = encoder.rows.read_rows(encoder.rows.context, slot.first_row, encoder.coding.x, slot.band, slot.read_error);
        if (slot.read != read_status::ok) return;
    }
    code_band(encoder.coding, slot);
}

int in_flight(const band_encoder& encoder) { return encoder.bands_read - encoder.bands_taken; }

}  // namespace

void encoder_start(band_encoder& encoder, const band_coding& coding, int bands, int threads, const row_source& rows,
                   coding_slot* slots, int slot_count, bool one_at_a_time, pool_stacks* stacks) {
    encoder.slots = slots;
    encoder.coding = coding;
    encoder.rows = rows;
    encoder.bands = bands;
    encoder.bands_read = 0;
    encoder.bands_taken = 0;
    encoder.one_at_a_time = one_at_a_time;
    encoder.read_failed = false;
    // No more workers than bands: starting a thread costs more than coding a small picture.
    pool_start(encoder.pool, std::min(pool_threads_for(threads), std::max(bands, 1)), code_slot, &encoder, stacks);
    encoder.ring = std::max(1, std::min(encoder.pool.slots, slot_count));
}

bool encoder_may_read(const band_encoder& encoder) {
    const int flying = in_flight(encoder);
    return !encoder.read_failed && encoder.bands_read < encoder.bands && flying < encoder.ring &&
           !(encoder.one_at_a_time && flying > 0);
}

void encoder_read(band_encoder& encoder) {
    const int slot_index = encoder.bands_read % encoder.ring;
    coding_slot& slot = encoder.slots[slot_index];
    slot.first_row = encoder.bands_read * encoder.coding.x;
    slot.read = read_status::ok;
    slot.read_error = 0;
    ++encoder.bands_read;
    if (!encoder.rows.any_thread) {
        slot.read = encoder.rows.read_rows(encoder.rows.context, slot.first_row, encoder.coding.x, slot.band, slot.read_error);
        if (slot.read != read_status::ok) {
            // Never handed over: it comes back as it is, after the bands before it.
            encoder.read_failed = true;
            return;
        }
    }
    pool_submit(encoder.pool, slot_index);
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

const coding_slot* encoder_take(band_encoder& encoder) {
    if (in_flight(encoder) == 0) return nullptr;
    const int band = encoder.bands_taken++;
    const int slot_index = band % encoder.ring;
    if (handed_over(encoder, band)) pool_wait(encoder.pool, slot_index);
    const coding_slot& slot = encoder.slots[slot_index];
    // A worker's failed read ends the reading too.
    if (slot.read != read_status::ok) encoder.read_failed = true;
    return &slot;
}

}  // namespace zub
