#pragma once
// Decoding a stream band by band, split between the thread that reads the stream and the workers
// that paint: reading a band only finds where its records end (each record's length depends on its
// largest index) and copies them, complete, into the band's slot; painting them needs nothing else.
#include <cstdint>

#include "decompressor/block_decoder.h"
#include "formats/byte_source.h"
#include "formats/limits.h"
#include "formats/rgb_value.h"
#include "formats/zub_stream.h"

namespace zub {


// How the stream's blocks are laid out; the same for every band.
struct band_layout {
    int block_size;
    int bits;
    int pattern_bytes;
    int width;
};

// Reads the next band's width / x records from the stream into records (band_record_bytes_max
// bytes), each complete and at a fixed stride: where the stream ends early, a record holds the bytes
// read last in place of the missing ones, as read_block_record gives them (state carries those from
// band to band). Returns the record bytes stored; blocks is set to the blocks read before a read
// failed (source.error set), else to all.
int read_band_records(byte_source& source, const band_layout& layout, block_buffers& state, std::uint8_t* records,
                      int& blocks);

// Paints the band's records into x rows of width pixels, one after the other with nothing between
// them, as they stand in a picture file. Returns where the band's records end (the next band's
// records start there when bands are read one after the other into one buffer).
const std::uint8_t* paint_band_records(const band_layout& layout, const std::uint8_t* records, std::uint8_t* rows);

}  // namespace zub
