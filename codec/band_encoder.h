#pragma once
// Coding a picture band by band on the worker pool, the bands' records handed back in stream order.
//
// The caller owns the storage: coding slots that bands are read into and coded in, and a room that
// the records of the bands coded wait in until the caller has written them. It asks for bands to be
// read while there is room (the rows are read on its thread, or by the workers themselves when the
// source allows it), codes one itself while the oldest is still being coded, takes the oldest band
// back, coded, and gives its room back once it has written the records: so records come back in
// stream order whatever order the threads finish in, and memory is the slots and the room and no
// more. A band whose rows could not be read comes back with its read status; nothing is read after
// it.
//
// The room holds a band's records only, not its rows, so it holds many bands: the workers go on
// coding while an older band is still being coded by a thread the machine has paused, or while the
// caller writes.
#include <atomic>
#include <cstddef>
#include <cstdint>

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

// A band as the encoder hands it back.
struct band_record {
    const std::uint8_t* records;
    int record_bytes;
    int first_row;     // of the picture, counted from the bottom
    read_status read;  // of the band's rows
    int read_error;    // errno of a failed read
    // A band may be coded twice (encoder_take_over): the first thread to claim it hands its result over.
    std::atomic<bool> claimed;
    std::atomic<bool> taken_over;   // coded and handed over by the caller
    std::atomic<long long> started;  // when the thread the pool gave it began (pool_clock), 0 before
};

// The room for the records of the bands in flight: some 250 bands of 4-pixel blocks of 2048-pixel
// rows, a hundred of the largest records. One thread uses the first 256 KB of it, which stay in the
// cache.
inline constexpr std::size_t encoder_room_bytes = std::size_t{2} << 20;
inline constexpr std::size_t encoder_room_one_thread = std::size_t{1} << 18;

// Coding slots for threads threads: one per thread when the workers read their own rows, a ring of
// pool_slots_for(threads) when the rows are read in order on the caller's thread.
constexpr int encoder_slots_for(int threads) { return pool_slots_for(threads); }

struct band_encoder {
    band_pool pool;
    coding_slot* slots = nullptr;
    int slot_ring = 1;       // slots the rows read in order go round (one per thread otherwise)
    std::uint8_t* room = nullptr;  // nullptr without room: a band's records stay in its slot
    std::size_t band_room = 0;     // bytes of room for one band
    int ring = 1;                  // bands in flight at most
    band_record flight[pool_slots_max] = {};  // band b at flight[b % ring]
    band_coding coding{};
    row_source rows{};
    int bands = 0;        // in the picture
    int bands_read = 0;   // handed over (or failed to read)
    int bands_taken = 0;     // given back to the caller
    int bands_released = 0;  // whose room the caller has given back
    bool one_at_a_time = false;  // each band is coded before the next is read
    bool read_failed = false;
    std::atomic<long long> band_time{0};  // how long the last band handed over took to code
};

// Prepares to code bands bands of coding on at most threads threads, the caller's one of them (no
// more than bands), in slot_count slots (encoder_slots_for(threads) or fewer) and room_size bytes of
// room (encoder_room_bytes). Fewer slots or less room than that make for fewer threads; without
// room (nullptr) a band is coded on the caller's thread alone, and must be given back before the
// next is read. one_at_a_time: the source may keep the reader waiting (a pipe), so each band it
// brings is coded and handed back before the next is read.
void encoder_start(band_encoder& encoder, const band_coding& coding, int bands, int threads, const row_source& rows,
                   coding_slot* slots, int slot_count, std::uint8_t* room, std::size_t room_size, bool one_at_a_time,
                   pool_stacks* stacks);

// True when another band can be read now: bands are left, no read has failed, and there is room.
bool encoder_may_read(band_encoder& encoder);

// Reads the next band (or has a worker read it) and hands it over to be coded.
void encoder_read(band_encoder& encoder);

// True when the oldest band in flight is coded (or failed to read), so taking it does not wait.
bool encoder_ready(band_encoder& encoder);

// Codes, on the caller's thread, the oldest band handed over that no worker has taken yet; false when
// there is none, or when no more bands are left to start than there are workers.
bool encoder_help(band_encoder& encoder);

// When the rows are read by the workers and the oldest band has been on a worker for four times as
// long as the last band took (the system has most likely paused that thread, and every band behind
// it waits), codes it again on the caller's thread; false when it does not. Coding gives the same
// bytes on any thread; the result of the thread that finishes first is the one handed over.
bool encoder_take_over(band_encoder& encoder);

// Waits, spinning, until the oldest band is coded or the moment encoder_take_over would code it
// again; false at once when it would not, or when no band is in flight.
bool encoder_wait_a_while(band_encoder& encoder);

// The oldest band not yet taken, waited for; nullptr when none is in flight. Its records stay the
// caller's until it gives them back.
const band_record* encoder_take(band_encoder& encoder);

// Gives back the room of the count oldest bands taken, for bands still to be read.
void encoder_release(band_encoder& encoder, int count);

}  // namespace zub
