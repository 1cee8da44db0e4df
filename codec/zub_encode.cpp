// zub_encode: a picture in memory coded into a stream in memory, on the band encoder zub runs on.
#include <cstring>
#include <memory>
#include <new>

#include "codec/band_encoder.h"
#include "codec/picture_memory.h"
#include "codec/slot_ring.h"
#include "formats/pattern.h"
#include "formats/zub_stream.h"
#include "zub.h"

namespace zub {

namespace {

// Codes a picture in the caller's memory into a stream in the caller's memory: the header first,
// then each band's records in stream order. The band encoder calls back for rows, which are copied
// out of the picture into a band buffer, and the calling thread appends the finished records to
// the output. Slots, room and the row context belong to the call and are shared with the workers,
// so they must outlive the pool.
struct picture_rows {
    const zub_picture* picture;
    int coded_width;
};

read_status read_picture_rows(void* context, int first_row, int count, band_buffer& band, int&) {
    const auto& rows = *static_cast<const picture_rows*>(context);
    const auto* pixels = static_cast<const std::uint8_t*>(rows.picture->pixels);
    const bool rgb = (rows.picture->flags & ZUB_RGB) != 0;
    for (int r = 0; r < count; ++r) {
        copy_pixels(pixels + picture_row_offset(*rows.picture, first_row + r),
                    reinterpret_cast<std::uint8_t*>(band[static_cast<std::size_t>(r)].data()), rows.coded_width, rgb);
    }
    return read_status::ok;
}

// Empty pictures and unknown flag bits are refused, and the stride must cover a full row,
// including pixels right of the last whole block.
bool picture_fits(const zub_picture* picture) {
    return picture != nullptr && picture->pixels != nullptr && picture->width >= 1 && picture->width <= image_side_max &&
           picture->height >= 1 && picture->height <= image_side_max &&
           picture->stride >= static_cast<std::size_t>(picture->width) * bytes_per_pixel &&
           (picture->flags & ~(ZUB_RGB | ZUB_TOP_DOWN)) == 0;
}

}  // namespace

}  // namespace zub

extern "C" int zub_encode(const zub_picture* picture, int block_size, int colours, int threads, void* stream,
                          size_t capacity, size_t* size) {
    using namespace zub;
    // Cleared first, so every error return leaves a size of 0, even when part of the stream has
    // been written.
    if (size != nullptr) *size = 0;
    if (!picture_fits(picture) || block_size < block_size_min || block_size > block_size_max ||
        bits_per_index(colours) == 0 || threads < 0 || stream == nullptr || size == nullptr) {
        return ZUB_BAD_ARGUMENT;
    }
    const int x = block_size;
    // Rounds down to whole blocks: a width of 10 with blocks of 4 codes 8 pixels. Rows count from
    // the bottom, so the rows left out are the picture's top ones.
    const int coded_width = picture->width / x * x;
    const int coded_height = picture->height / x * x;
    if (capacity < stream_header_size) return ZUB_NO_ROOM;
    auto* out = static_cast<std::uint8_t*>(stream);
    std::uint8_t head[stream_header_size];
    encode_stream_header({static_cast<std::int16_t>(coded_width), static_cast<std::int16_t>(coded_height),
                          static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(colours)},
                         head);
    std::memcpy(out, head, sizeof head);
    std::size_t length = sizeof head;

    const int bands = coded_height / x;
    if (bands == 0 || coded_width == 0) {
        *size = length;
        return ZUB_OK;
    }
    int workers = pool_threads_for(threads);
    workers = workers < bands ? workers : bands;
    int slot_count = 0;
    // May cut workers to one when memory is short, so the room is decided on after this.
    const std::unique_ptr<coding_slot[]> slots = allocate_slot_ring<coding_slot>(workers, slot_count);
    if (!slots) return ZUB_NO_ROOM;
    // Without the room the records wait in, the picture is coded on this thread alone.
    const std::unique_ptr<std::uint8_t[]> room(workers > 1 ? new (std::nothrow) std::uint8_t[encoder_room_bytes] : nullptr);
    picture_rows rows{picture, coded_width};
    auto encoder = std::unique_ptr<band_encoder>(new (std::nothrow) band_encoder);
    if (!encoder) return ZUB_NO_ROOM;
    encoder_start(*encoder, {x, colours, coded_width}, bands, workers, {read_picture_rows, &rows, true}, slots.get(),
                  slot_count, room.get(), room ? encoder_room_bytes : 0, false, nullptr);
    // Declared after the storage the workers use, so on every return they are joined before any of
    // it is freed.
    const pool_guard ending{encoder->pool};
    for (;;) {
        while (encoder_may_read(*encoder)) encoder_read(*encoder);
        // While the oldest band is still being coded, this thread codes one no worker has taken, or
        // the oldest again when its worker seems paused.
        if (!encoder_ready(*encoder) &&
            (encoder_help(*encoder) || encoder_take_over(*encoder) || encoder_wait_a_while(*encoder))) {
            // Back to reading first, as room may have opened for another band.
            continue;
        }
        const band_record* band = encoder_take(*encoder);
        if (band == nullptr) break;
        const auto bytes = static_cast<std::size_t>(band->record_bytes);
        // length never exceeds capacity, so the subtraction cannot wrap: with 100 bytes of
        // capacity and 90 used, a 12-byte band is refused.
        if (bytes > capacity - length) return ZUB_NO_ROOM;
        std::memcpy(out + length, band->records, bytes);
        length += bytes;
        // Only after the copy, since the room may then be reused for another band's records.
        encoder_release(*encoder, 1);
    }
    *size = length;
    return ZUB_OK;
}
