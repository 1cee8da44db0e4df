#pragma once
// Coding a picture band by band on the worker pool, the bands' records handed back in stream order.
//
// The caller owns a ring of coding slots. It asks for bands to be read while there is room (the
// rows are read on its thread, or by the workers themselves when the source allows it), and takes
// the oldest band back, coded, before its slot is used again: so records come back in stream order
// whatever order the workers finish in, and memory is the ring and no more. A band whose rows could
// not be read comes back with its read status; nothing is read after it.
#include "codec/band_pool.h"
#include "compressor/band_coder.h"
#include "formats/read_status.h"
#include "formats/rgb_value.h"

namespace zub {

// Where the bands' rows come from: read_rows fills rows first_row .. first_row + count - 1 of coding
// order (0 is the picture's bottom row) into band, the first coded-width pixels of each, and sets
// error to the errno of a failed read.
struct row_source {
    read_status (*read_rows)(void* context, int first_row, int count, band_buffer& band, int& error);
    void* context;
    bool any_thread;  // read_rows may be called from the workers, for any band in any order
};

struct band_encoder {
    band_pool pool;
    coding_slot* slots = nullptr;
    int ring = 1;  // slots in use
    band_coding coding{};
    row_source rows{};
    int bands = 0;        // in the picture
    int bands_read = 0;   // handed over (or failed to read)
    int bands_taken = 0;  // given back to the caller
    bool one_at_a_time = false;  // each band is coded before the next is read
    bool read_failed = false;
};

// Prepares to code bands bands of coding with at most threads workers (no more than bands), in
// slot_count slots. one_at_a_time: the source may keep the reader waiting (a pipe), so each band it
// brings is coded and handed back before the next is read.
void encoder_start(band_encoder& encoder, const band_coding& coding, int bands, int threads, const row_source& rows,
                   coding_slot* slots, int slot_count, bool one_at_a_time, pool_stacks* stacks);

// True when another band can be read now: bands are left, no read has failed, and a slot is free.
bool encoder_may_read(const band_encoder& encoder);

// Reads the next band (or has a worker read it) and hands it over to be coded.
void encoder_read(band_encoder& encoder);

// True when the oldest band in flight is coded (or failed to read), so taking it does not wait.
bool encoder_ready(band_encoder& encoder);

// The oldest band in flight, waited for; nullptr when none is in flight. Its slot stays the
// caller's until the next call of encoder_read.
const coding_slot* encoder_take(band_encoder& encoder);

}  // namespace zub
