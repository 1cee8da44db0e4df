// The band encoder: bands handed back in stream order, and a band whose worker stops in the middle
// coded again on the caller's thread, so that the bands behind it need not wait for that worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "codec/band_encoder.h"

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr int width = 128;
constexpr int x = 4;

// Rows of a picture made here, noisy enough that every band codes differently. With stall set, the
// first read a worker makes of a band from the third on does not return until it is released or
// stall_for has passed: that worker stands for one the system has paused.
struct stalling_rows {
    bool stall = false;
    std::chrono::milliseconds stall_for{5000};
    std::atomic<bool> stalling{false};
    std::atomic<bool> released{false};
    std::atomic<bool> still_stalled{false};
    std::atomic<int> stalled_band{-1};
    std::atomic<int> stalled_band_reads{0};
};

zub::rgb_value pixel_at(int column, int row) {
    const unsigned n = static_cast<unsigned>(column * 7919 + row * 104729) * 2654435761u;
    return {{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8)}};
}

zub::read_status read_rows(void* context, int first_row, int count, zub::band_buffer& band, int&) {
    auto& rows = *static_cast<stalling_rows*>(context);
    for (int r = 0; r < count; ++r) {
        for (int c = 0; c < width; ++c) band[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = pixel_at(c, first_row + r);
    }
    const int band_number = first_row / x;
    if (band_number == rows.stalled_band.load()) rows.stalled_band_reads.fetch_add(1);
    bool expected = false;
    if (rows.stall && band_number >= 2 && zub::pool_thread_index() != 0 && rows.stalling.compare_exchange_strong(expected, true)) {
        rows.stalled_band.store(band_number);
        rows.stalled_band_reads.fetch_add(1);
        rows.still_stalled.store(true);
        const auto give_up = std::chrono::steady_clock::now() + rows.stall_for;
        while (!rows.released.load() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        rows.still_stalled.store(false);
    }
    return zub::read_status::ok;
}

// Codes bands bands of the picture as zub_encode does and returns the records in stream order.
bytes code(stalling_rows& rows, int bands, int threads, bool& stalled_at_the_end) {
    auto encoder = std::make_unique<zub::band_encoder>();
    const auto slots = std::make_unique<zub::coding_slot[]>(static_cast<std::size_t>(zub::encoder_slots_for(threads)));
    bytes room(zub::encoder_room_bytes);
    zub::encoder_start(*encoder, {x, 4, width}, bands, threads, {read_rows, &rows, true}, slots.get(),
                       zub::encoder_slots_for(threads), room.data(), room.size(), false, nullptr);
    bytes stream;
    for (;;) {
        while (zub::encoder_may_read(*encoder)) zub::encoder_read(*encoder);
        if (!zub::encoder_ready(*encoder) && (zub::encoder_help(*encoder) || zub::encoder_take_over(*encoder) ||
                                              zub::encoder_wait_a_while(*encoder))) {
            continue;
        }
        const zub::band_record* band = zub::encoder_take(*encoder);
        if (band == nullptr) break;
        EXPECT_EQ(band->read, zub::read_status::ok);
        stream.insert(stream.end(), band->records, band->records + band->record_bytes);
        zub::encoder_release(*encoder, 1);
    }
    stalled_at_the_end = rows.still_stalled.load();
    rows.released.store(true);
    zub::pool_stop(encoder->pool);
    return stream;
}

TEST(BandEncoder, ABandWhoseWorkerStopsIsCodedAgainAndTheStreamIsTheSame) {
    constexpr int bands = 64;  // fewer than the encoder's room holds
    stalling_rows plain;
    bool unused = false;
    const bytes expected = code(plain, bands, 1, unused);
    ASSERT_FALSE(expected.empty());

    stalling_rows stalling;
    stalling.stall = true;
    bool stalled_at_the_end = false;
    const bytes stream = code(stalling, bands, 4, stalled_at_the_end);
    EXPECT_TRUE(stream == expected) << "stream of " << stream.size() << " bytes, " << expected.size() << " on one thread";
    ASSERT_GE(stalling.stalled_band.load(), 2) << "no worker stalled";
    // The run ended while the worker still stood still: the band was read and coded once more.
    EXPECT_TRUE(stalled_at_the_end);
    EXPECT_EQ(stalling.stalled_band_reads.load(), 2);
}

// With more bands than the room holds, the place of the band taken over comes round again while its
// worker may still be at it: the encoder waits for that worker there, and every band is coded.
TEST(BandEncoder, ThePlaceOfABandTakenOverIsUsedAgainOnlyOnceItsWorkerIsDone) {
    constexpr int bands = 600;  // more than twice what the room holds of these bands
    stalling_rows plain;
    bool unused = false;
    const bytes expected = code(plain, bands, 1, unused);
    stalling_rows stalling;
    stalling.stall = true;
    stalling.stall_for = std::chrono::milliseconds(30);
    bool stalled_at_the_end = false;
    const bytes stream = code(stalling, bands, 4, stalled_at_the_end);
    EXPECT_TRUE(stream == expected) << "stream of " << stream.size() << " bytes, " << expected.size() << " on one thread";
    ASSERT_GE(stalling.stalled_band.load(), 2) << "no worker stalled";
}

}  // namespace
