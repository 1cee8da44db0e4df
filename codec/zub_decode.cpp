// zub_decode: a stream in memory decoded into a picture in memory. This thread finds the records
// of each band, as unzub's reading thread does; the workers paint the bands into the picture (on
// one thread, this thread paints each record as it finds it).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "codec/band_pool.h"
#include "codec/picture_memory.h"
#include "codec/slot_ring.h"
#include "decompressor/band_decoder.h"
#include "formats/byte_source.h"
#include "formats/pattern.h"
#include "zub.h"

namespace zub {

namespace {

// A band's records, and its rows when they cannot be painted in place.
struct decoding_slot {
    std::uint8_t records[band_records_room_max];
    std::uint8_t rows[block_size_max * image_side_max * bytes_per_pixel];
    band_storage storage;
    int band;
};

// What the painters share. In place: the caller's rows are a TGA file's (B, G, R from the bottom,
// no gap between rows), so a band is painted straight into them.
struct picture_painting {
    band_layout layout;
    const zub_picture* picture;
    bool in_place;
    decoding_slot* slots;
};

// The band painted into slot.rows copied into the picture's rows, as the caller lays them out.
void copy_band_rows(const picture_painting& painting, const decoding_slot& slot);

// The start of the band's rows in the picture, when it is painted in place.
std::uint8_t* band_in_place(const picture_painting& painting, int band) {
    return static_cast<std::uint8_t*>(painting.picture->pixels) + picture_row_offset(*painting.picture, band * painting.layout.block_size);
}

void paint_slot(void* context, int slot_index) {
    const auto& painting = *static_cast<picture_painting*>(context);
    decoding_slot& slot = painting.slots[slot_index];
    if (painting.in_place) {
        paint_band_records(painting.layout, slot.records, slot.storage, band_in_place(painting, slot.band));
        return;
    }
    paint_band_records(painting.layout, slot.records, slot.storage, slot.rows);
    copy_band_rows(painting, slot);
}

void copy_band_rows(const picture_painting& painting, const decoding_slot& slot) {
    const zub_picture& picture = *painting.picture;
    auto* pixels = static_cast<std::uint8_t*>(picture.pixels);
    const int x = painting.layout.block_size;
    const std::uint8_t* rows = slot.rows;
    const std::size_t row_bytes = static_cast<std::size_t>(picture.width) * bytes_per_pixel;
    for (int r = 0; r < x; ++r) {
        copy_pixels(rows + static_cast<std::size_t>(r) * row_bytes, pixels + picture_row_offset(picture, slot.band * x + r),
                    picture.width, (picture.flags & ZUB_RGB) != 0);
    }
}

bool picture_matches(const zub_picture* picture, const zub_header& header) {
    return picture->width == header.width && picture->height == header.height &&
           picture->stride >= static_cast<std::size_t>(picture->width) * bytes_per_pixel &&
           (picture->pixels != nullptr || picture->width == 0 || picture->height == 0) &&
           (picture->flags & ~(ZUB_RGB | ZUB_TOP_DOWN)) == 0;
}

// The decoder's state for one call: the byte source and the bytes read last from block to block.
struct stream_state {
    byte_source source{nullptr};
    block_buffers block;
};

}  // namespace

}  // namespace zub

extern "C" int zub_decode(const void* stream, size_t size, const zub_picture* picture, int threads,
                          zub_decode_info* info) {
    using namespace zub;
    if (info != nullptr) *info = {};
    if (stream == nullptr || picture == nullptr || threads < 0) return ZUB_BAD_ARGUMENT;
    zub_header header{};
    if (const int status = zub_read_header(stream, size, &header); status != ZUB_OK) return status;
    if (!picture_matches(picture, header)) return ZUB_BAD_ARGUMENT;
    const auto* bytes = static_cast<const std::uint8_t*>(stream);

    const int x = header.block_size;
    const int bits = bits_per_index(header.colours);
    const int bands = header.height / x;
    const long blocks = static_cast<long>(header.width / x) * bands;
    if (blocks == 0) {
        if (info != nullptr) *info = {1, 0, size - stream_header_size};
        return ZUB_OK;
    }
    auto state = std::unique_ptr<stream_state>(new (std::nothrow) stream_state);
    // Painting takes a fraction of the reading: a few painters keep up with it.
    constexpr int painters_max = 4;
    int workers = std::min({pool_threads_for(threads), painters_max, bands});
    int slot_count = 0;
    const std::unique_ptr<decoding_slot[]> slots = allocate_slot_ring<decoding_slot>(workers, slot_count);
    if (!state || !slots) return ZUB_NO_ROOM;
    start_memory_source(state->source, bytes + stream_header_size, size - stream_header_size);

    const bool in_place = picture->flags == 0 && picture->stride == static_cast<std::size_t>(picture->width) * bytes_per_pixel;
    picture_painting painting{{x, bits, pattern_byte_count(x, bits), header.width}, picture, in_place, slots.get()};
    band_pool pool;
    pool_start(pool, workers, paint_slot, &painting);
    const pool_guard ending{pool};
    const int ring = pool.slots;
    long whole = 0;
    for (int band = 0; band < bands; ++band) {
        const int slot_index = band % ring;
        if (band >= ring) pool_wait(pool, slot_index);
        decoding_slot& slot = slots[static_cast<std::size_t>(slot_index)];
        int read_blocks = 0;
        int whole_blocks = 0;
        slot.band = band;
        if (pool.threads == 1) {
            // No workers: each record is painted as soon as it is found, while the next is looked for.
            std::uint8_t* rows = in_place ? band_in_place(painting, band) : slot.rows;
            decode_band(state->source, painting.layout, state->block, slot.records, read_blocks, slot.storage, whole_blocks, rows);
            if (!in_place) copy_band_rows(painting, slot);
        } else {
            read_band_records(state->source, painting.layout, state->block, slot.records, read_blocks, slot.storage, whole_blocks);
            pool_submit(pool, slot_index);
        }
        whole += whole_blocks;
    }
    for (int band = std::max(0, bands - ring); band < bands; ++band) pool_wait(pool, band % ring);
    if (info != nullptr) {
        const bool complete = whole == blocks;
        *info = {complete ? 1 : 0, whole, complete ? state->source.filled - state->source.next : 0};
    }
    return ZUB_OK;
}
