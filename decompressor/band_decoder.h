#pragma once
// Decoding a stream band by band, split between the thread that reads the stream and the workers
// that paint: reading a band only finds where its records end and copies them, complete, into the
// band's slot; painting them needs nothing else.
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

// How a band's records are stored by read_band_records: first one byte per record (its K, in stream
// order, so that the painter need not find it once more), then the records. In stream order, as the
// stream has them: the reading thread only has to find where each record ends (its length depends
// on its largest index), and copies a picture's worth of stream, not more. At a fixed stride (the pattern, room
// for 16 colours, and K) once the stream has ended inside the band or before it: a record then
// holds the bytes read last in place of the missing ones, as read_block_record gives them.
enum class band_storage : std::uint8_t { stream_order, fixed_stride };

// The bytes read_band_records may write for one band of the layout (some past the records it
// stores), and paint_band_records may read: at most band_records_room_max, for 2-pixel blocks.
int band_records_room(const band_layout& layout);
inline constexpr int band_records_room_max = image_side_max / block_size_min * (block_record_bytes_max + 1) + block_record_bytes_max;

// Reads the next band's width / x records from the stream into records (band_records_room bytes),
// each complete; state carries the bytes read last from band to band. Returns the record bytes
// stored; blocks is set to the blocks read before a read failed (source.error set), else to all.
int read_band_records(byte_source& source, const band_layout& layout, block_buffers& state, std::uint8_t* records,
                      int& blocks, band_storage& storage);

// The same, also counting the band's records found whole in the stream (blocks, unless the stream
// ended or failed inside the band or before it).
int read_band_records(byte_source& source, const band_layout& layout, block_buffers& state, std::uint8_t* records,
                      int& blocks, band_storage& storage, int& whole_blocks);

// The same for a stream in memory that stays there while the band is painted (start_memory_source):
// where the source holds the band's records whole, only K of each is stored at records, and
// in_place is set to where the records lie; else in_place is nullptr and the band is stored as
// above. The records are not copied, which is most of the reading thread's work after finding K.
int read_band_records(byte_source& source, const band_layout& layout, block_buffers& state, std::uint8_t* records,
                      int& blocks, band_storage& storage, int& whole_blocks, const std::uint8_t*& in_place);

// Paints the band's records into x rows of width pixels, one after the other with nothing between
// them, as they stand in a picture file. Returns where the band's records end (the next band's
// records start there when bands are read one after the other into one buffer).
const std::uint8_t* paint_band_records(const band_layout& layout, const std::uint8_t* records, band_storage storage,
                                       std::uint8_t* rows);

// How the records are painted: pixel by pixel (the plain way, on any processor), or a block row at a
// time with byte shuffles, where byte_shuffles_supported(), or two block rows at a time with the
// shuffles of 32-byte registers, where wide_shuffles_supported(). All paint the same bytes;
// paint_band_records takes the widest the processor has.
enum class paint_method : std::uint8_t { per_pixel, byte_shuffles, wide_shuffles };
const std::uint8_t* paint_band_records(const band_layout& layout, const std::uint8_t* records, band_storage storage,
                                       std::uint8_t* rows, paint_method method);

// The same for a band whose K are at counts and its records at records (as left in place).
const std::uint8_t* paint_band_records(const band_layout& layout, const std::uint8_t* counts, const std::uint8_t* records,
                                       band_storage storage, std::uint8_t* rows, paint_method method);
const std::uint8_t* paint_band_records(const band_layout& layout, const std::uint8_t* counts, const std::uint8_t* records,
                                       band_storage storage, std::uint8_t* rows);

// read_band_records and paint_band_records in one pass, for a thread that does both: each record is
// painted into rows as soon as it is found, while the next one is looked for. Stores the records
// just as read_band_records does; the rows are whole once the band has read without a failure.
int decode_band(byte_source& source, const band_layout& layout, block_buffers& state, std::uint8_t* records, int& blocks,
                band_storage& storage, int& whole_blocks, std::uint8_t* rows, paint_method method,
                const std::uint8_t** in_place = nullptr);
int decode_band(byte_source& source, const band_layout& layout, block_buffers& state, std::uint8_t* records, int& blocks,
                band_storage& storage, int& whole_blocks, std::uint8_t* rows);
// And as the form of read_band_records for a stream in memory: the records left where they lie,
// only their K stored, when the source holds them whole.
int decode_band(byte_source& source, const band_layout& layout, block_buffers& state, std::uint8_t* records, int& blocks,
                band_storage& storage, int& whole_blocks, std::uint8_t* rows, const std::uint8_t*& in_place);

}  // namespace zub
