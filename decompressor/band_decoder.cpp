#include "decompressor/band_decoder.h"

#include <cstring>

#include "decompressor/record_bytes.h"
#include "decompressor/shuffle_painter.h"

namespace zub {

namespace {

// The largest of count counts, 16 at a time where the processor has byte vectors: it is looked for
// once a band, over every record's K (512 of them at x=4), and a byte at a time that was a tenth of
// the time of painting the band.
int largest_count(const std::uint8_t* counts, int count) {
    int largest = 0;
    int i = 0;
#ifdef __SSE2__
    if (count >= 16) {
        __m128i wide = _mm_setzero_si128();
        for (; i + 16 <= count; i += 16) wide = _mm_max_epu8(wide, _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + i)));
        largest = largest_byte_of(wide);
    }
#endif
    for (; i < count; ++i) largest = counts[i] > largest ? counts[i] : largest;
    return largest;
}

// Brings state up to date with the stored records first to last - 1, as if read_block_record had
// read them: the last pattern and K, and for every palette entry the colour of the latest record
// that had it. Entries no record had keep what they held.
//
// The reader keeps only each record's K: the records are found from where the last one ends, back.
template <int x, int bits>
void settle_state(const std::uint8_t* counts, const std::uint8_t* records, int end, int first, int last, block_buffers& state) {
    constexpr int pattern_bytes = pattern_size<x, bits>();
    if (last <= first) return;
    const std::uint8_t* final_record = records + end - bytes_of<x, bits>(counts[last - 1]);
    std::memcpy(state.pattern.data(), final_record, pattern_bytes);
    state.colours = counts[last - 1];
    auto* palette = reinterpret_cast<std::uint8_t*>(state.palette.data());
    const int largest_colours = largest_count(counts + first, last - first);
    unsigned found = 0;
    const unsigned wanted = (1u << largest_colours) - 1;
    const std::uint8_t* record = records + end;
    for (int r = last - 1; r >= first && found != wanted; --r) {
        const int colours = counts[r];
        record -= bytes_of<x, bits>(colours);
        for (int k = 0; k < colours; ++k) {
            if ((found & (1u << k)) == 0) {
                std::memcpy(palette + k * bytes_per_pixel, record + pattern_bytes + k * bytes_per_pixel, bytes_per_pixel);
                found |= 1u << k;
            }
        }
    }
}

// The records of the band stored in stream order, first to count - 1 (ending at end), moved to
// their places at the fixed stride. Each takes less than a stride, so record r starts at or before its new place
// and every record moves up: moving the last first overwrites none still to move.
template <int x, int bits>
void to_fixed_stride(const std::uint8_t* counts, std::uint8_t* records, int end, int count) {
    constexpr int stride = stride_of<x, bits>();
    int start = end;
    for (int r = count - 1; r >= 0; --r) {
        const int colours = counts[r];
        start -= bytes_of<x, bits>(colours);
        std::memmove(records + r * stride, records + start, static_cast<std::size_t>(bytes_of<x, bits>(colours)));
        records[r * stride + stride - 1] = static_cast<std::uint8_t>(colours);
    }
}

// Where the records a reader finds are painted as it goes, if anywhere: a band's rows.
struct painting_target {
    block_painting painting;
    std::uint8_t* rows;
    std::size_t row_bytes;
    record_run_painter run;  // finds and paints the whole records in the buffer, if there is one
};

// Paints block b of the band from its record, when the reader paints.
template <int x>
void paint_found(const painting_target* target, int b, const std::uint8_t* record) {
    if (target == nullptr) return;
    const block_painter paint = b < target->painting.loose_blocks ? target->painting.loose : target->painting.exact;
    paint(record, target->rows + static_cast<std::size_t>(b) * x * bytes_per_pixel, target->row_bytes);
}

template <int x, int bits>
void store_fixed_stride(const block_buffers& state, std::uint8_t* record) {
    constexpr int pattern_bytes = pattern_size<x, bits>();
    std::memcpy(record, state.pattern.data(), pattern_bytes);
    std::memcpy(record + pattern_bytes, state.palette.data(), colours_max * bytes_per_pixel);
    record[stride_of<x, bits>() - 1] = static_cast<std::uint8_t>(state.colours);
}

// The rest of a band once the stream has ended, from block blocks on, at the fixed stride: every
// record is the bytes read last.
template <int x, int bits>
int read_fixed_stride(byte_source& source, int count, block_buffers& state, std::uint8_t* records, int& blocks,
                      const painting_target* target) {
    for (; blocks < count; ++blocks) {
        read_block_record(source, x, bits, pattern_size<x, bits>(), state);
        std::uint8_t* const record = records + blocks * stride_of<x, bits>();
        store_fixed_stride<x, bits>(state, record);
        paint_found<x>(target, blocks, record);
    }
    return blocks * stride_of<x, bits>();
}

// The records whole in the buffer from in on (while in is at or before last_whole), up to block
// count: K of each into counts. A painting reader (paints) paints each record where it lies while
// the next one is looked for: the search waits on every K in turn and leaves the processor room
// for the painting. One that only reads has no test per record for it: the reading thread of
// several workers keeps them all busy, so its pace is the decoder's.
template <int x, int bits, bool paints>
const std::uint8_t* find_whole_records(const std::uint8_t* in, const std::uint8_t* last_whole, int& block, int count,
                                       std::uint8_t* counts, const painting_target* target) {
    int b = block;  // in a local: the stores of K may alias the caller's counter
    int guess = colours_max;
    for (; b < count && in <= last_whole; ++b) {
        const int colours = colours_of<x, bits>(in);
        counts[b] = static_cast<std::uint8_t>(colours);
        if constexpr (paints) paint_found<x>(target, b, in);
        in = next_record<x, bits>(in, colours, guess);
    }
    block = b;
    return in;
}

// in_place, when given, is set to where the band's records lie in the source's memory when they lie
// there whole (only their K are then stored), else to nullptr.
template <int x, int bits>
int read_band_of(byte_source& source, int width, block_buffers& state, std::uint8_t* band, int& blocks,
                 band_storage& storage, int& whole_blocks, const painting_target* target, const std::uint8_t** in_place) {
    constexpr int pattern_bytes = pattern_size<x, bits>();
    // A record is taken where it lies with the room a painter reads from its start: a longest
    // record and one byte (the pixel-by-pixel painter takes each colour as 4 bytes).
    constexpr std::size_t room = bytes_of<x, bits>(colours_max) + 1;
    const int count = width / x;
    std::uint8_t* const counts = band;  // K of every record, ahead of the records
    std::uint8_t* const records = band + count;
    storage = band_storage::stream_order;
    blocks = 0;
    whole_blocks = 0;
    int length = 0;
    int settled = 0;  // records before this one are already in state
    if (in_place != nullptr) *in_place = nullptr;
    while (blocks < count) {
        if (source.filled - source.next >= room && source.error == 0 && !source.ended) {
            // Every record that is whole in the buffer: where each ends, then all of them in one copy.
            const std::uint8_t* const bytes = source_bytes(source);
            const std::uint8_t* const first = bytes + source.next;
            const std::uint8_t* in = first;
            const std::uint8_t* const last_whole = bytes + source.filled - room;
            // Counted in a local: the stores of K may alias the caller's counter.
            int block = blocks;
            if (target == nullptr) {
                in = find_whole_records<x, bits, false>(in, last_whole, block, count, counts, target);
            } else if (target->run != nullptr) {
                in = target->run(in, last_whole, block, counts, target->rows, width);
            } else {
                in = find_whole_records<x, bits, true>(in, last_whole, block, count, counts, target);
            }
            blocks = block;
            source.next = static_cast<std::size_t>(in - bytes);
            if (in_place != nullptr && source.memory != nullptr && length == 0 && blocks == count) {
                // The whole band in one run of a stream in memory, which stays: left where it is.
                *in_place = first;
                settle_state<x, bits>(counts, first, static_cast<int>(in - first), settled, blocks, state);
                whole_blocks = blocks;
                return count;
            }
            std::memcpy(records + length, first, static_cast<std::size_t>(in - first));
            length += static_cast<int>(in - first);
            continue;
        }
        // Near the end of what is buffered, or of the stream: read with the bytes read last at hand.
        settle_state<x, bits>(counts, records, length, settled, blocks, state);
        read_block_record(source, x, bits, pattern_bytes, state);
        settled = blocks + 1;
        if (source.error != 0) {
            whole_blocks = blocks;
            return count + length;
        }
        if (source.ended) {
            whole_blocks = blocks;
            // The record was cut short: from here on the band is stored at the fixed stride.
            storage = band_storage::fixed_stride;
            to_fixed_stride<x, bits>(counts, records, length, blocks);
            std::uint8_t* const record = records + blocks * stride_of<x, bits>();
            store_fixed_stride<x, bits>(state, record);
            paint_found<x>(target, blocks, record);
            ++blocks;
            return count + read_fixed_stride<x, bits>(source, count, state, records, blocks, target);
        }
        counts[blocks] = static_cast<std::uint8_t>(state.colours);
        std::memcpy(records + length, state.pattern.data(), pattern_bytes);
        std::memcpy(records + length + pattern_bytes, state.palette.data(), static_cast<std::size_t>(state.colours) * bytes_per_pixel);
        paint_found<x>(target, blocks, records + length);
        length += bytes_of<x, bits>(state.colours);
        ++blocks;
    }
    settle_state<x, bits>(counts, records, length, settled, blocks, state);
    whole_blocks = blocks;
    return count + length;
}

// Index i of a pattern: bits i*bits .. i*bits + bits - 1 of the pattern read as one little-endian
// number. The eight bytes from the one that holds its first bit hold it all; past the pattern they
// are the record's colours, the next record or room past the band's records.
template <int bits>
unsigned index_at(const std::uint8_t* pattern, int i) {
    static_assert(std::endian::native == std::endian::little, "the pattern is read as little-endian words");
    const int p = i * bits;
    std::uint64_t word;
    std::memcpy(&word, pattern + (p >> 3), sizeof word);
    return static_cast<unsigned>(word >> (p & 7)) & ((1u << bits) - 1);
}

template <int x, int bits>
void paint_block_per_pixel(const std::uint8_t* record, std::uint8_t* pixel, std::size_t row_bytes) {
    // Each colour is taken as 4 bytes (the byte after a record's last colour is the next
    // record's, or K, or room past the band's records) and stored as 4, left to right, so the
    // next pixel overwrites the extra byte; the row's last pixel of the block gets exactly its 3.
    const std::uint8_t* palette = record + pattern_size<x, bits>();
    for (int i = 0; i < x; ++i, pixel += row_bytes) {
        for (int j = 0; j + 1 < x; ++j) {
            std::memcpy(pixel + j * bytes_per_pixel, palette + index_at<bits>(record, i * x + j) * bytes_per_pixel, 4);
        }
        std::memcpy(pixel + (x - 1) * bytes_per_pixel, palette + index_at<bits>(record, i * x + x - 1) * bytes_per_pixel,
                    bytes_per_pixel);
    }
}

template <int x, int bits, band_storage storage>
const std::uint8_t* paint_band_of(const std::uint8_t* counts, const std::uint8_t* records, int width, std::uint8_t* rows) {
    const std::size_t row_bytes = static_cast<std::size_t>(width) * bytes_per_pixel;
    for (int column = 0; column < width; column += x) {
        paint_block_per_pixel<x, bits>(records, rows + static_cast<std::size_t>(column) * bytes_per_pixel, row_bytes);
        if constexpr (storage == band_storage::stream_order) {
            records += bytes_of<x, bits>(counts[column / x]);
        } else {
            records += stride_of<x, bits>();
        }
    }
    return records;
}

using band_reader = int (*)(byte_source&, int, block_buffers&, std::uint8_t*, int&, band_storage&, int&, const painting_target*,
                           const std::uint8_t**);

template <int x>
constexpr band_reader readers_for[5] = {nullptr, read_band_of<x, 1>, read_band_of<x, 2>, read_band_of<x, 3>, read_band_of<x, 4>};
template <int x>
constexpr block_painter block_painters_for[5] = {nullptr, paint_block_per_pixel<x, 1>, paint_block_per_pixel<x, 2>,
                                                 paint_block_per_pixel<x, 3>, paint_block_per_pixel<x, 4>};
template <int x, band_storage storage>
constexpr band_painter painters_for[5] = {nullptr, paint_band_of<x, 1, storage>, paint_band_of<x, 2, storage>,
                                          paint_band_of<x, 3, storage>, paint_band_of<x, 4, storage>};

// One copy per block size and index width, so that every inner loop has a fixed length.
constexpr const band_reader* readers[block_size_max + 1] = {
    nullptr, nullptr, readers_for<2>, readers_for<3>, readers_for<4>, readers_for<5>, readers_for<6>, readers_for<7>, readers_for<8>};
template <band_storage storage>
constexpr const band_painter* painters[block_size_max + 1] = {
    nullptr,
    nullptr,
    painters_for<2, storage>,
    painters_for<3, storage>,
    painters_for<4, storage>,
    painters_for<5, storage>,
    painters_for<6, storage>,
    painters_for<7, storage>,
    painters_for<8, storage>};

constexpr const block_painter* block_painters[block_size_max + 1] = {
    nullptr, nullptr, block_painters_for<2>, block_painters_for<3>, block_painters_for<4>, block_painters_for<5>,
    block_painters_for<6>, block_painters_for<7>, block_painters_for<8>};

paint_method best_paint_method() {
    static const paint_method best = wide_shuffles_supported()   ? paint_method::wide_shuffles
                                     : byte_shuffles_supported() ? paint_method::byte_shuffles
                                                                 : paint_method::per_pixel;
    return best;
}

// The painters the method has: the shuffles only where built.
painters_of_layout painters_by(const band_layout& layout, paint_method method) {
    const int x = layout.block_size;
    const int bits = layout.bits;
#ifdef ZUB_WIDE_SHUFFLES
    if (method == paint_method::wide_shuffles) return wide_painters(x, bits, layout.width);
#endif
#ifdef ZUB_BYTE_SHUFFLES
    if (method == paint_method::byte_shuffles) return shuffle_painters(x, bits, layout.width);
#else
    (void)method;
#endif
    return {painters<band_storage::stream_order>[x][bits], painters<band_storage::fixed_stride>[x][bits],
            {block_painters[x][bits], block_painters[x][bits], layout.width / x}, nullptr};
}

}  // namespace

int band_records_room(const band_layout& layout) {
    // K of every record, the records at the fixed stride, and a longest record's bytes past the last
    // one (a painter's loads reach that far).
    return layout.width / layout.block_size * (1 + layout.pattern_bytes + colours_max * bytes_per_pixel + 1) + block_record_bytes_max;
}

int read_band_records(byte_source& source, const band_layout& layout, block_buffers& state, std::uint8_t* records,
                      int& blocks, band_storage& storage, int& whole_blocks) {
    return readers[layout.block_size][layout.bits](source, layout.width, state, records, blocks, storage, whole_blocks, nullptr,
                                                   nullptr);
}

int read_band_records(byte_source& source, const band_layout& layout, block_buffers& state, std::uint8_t* records,
                      int& blocks, band_storage& storage, int& whole_blocks, const std::uint8_t*& in_place) {
    return readers[layout.block_size][layout.bits](source, layout.width, state, records, blocks, storage, whole_blocks, nullptr,
                                                   &in_place);
}

int decode_band(byte_source& source, const band_layout& layout, block_buffers& state, std::uint8_t* records, int& blocks,
                band_storage& storage, int& whole_blocks, std::uint8_t* rows, paint_method method, const std::uint8_t** in_place) {
    const painters_of_layout painters = painters_by(layout, method);
    const painting_target target{painters.blocks, rows, static_cast<std::size_t>(layout.width) * bytes_per_pixel, painters.run};
    return readers[layout.block_size][layout.bits](source, layout.width, state, records, blocks, storage, whole_blocks, &target,
                                                   in_place);
}

int decode_band(byte_source& source, const band_layout& layout, block_buffers& state, std::uint8_t* records, int& blocks,
                band_storage& storage, int& whole_blocks, std::uint8_t* rows, const std::uint8_t*& in_place) {
    return decode_band(source, layout, state, records, blocks, storage, whole_blocks, rows, best_paint_method(), &in_place);
}

int decode_band(byte_source& source, const band_layout& layout, block_buffers& state, std::uint8_t* records, int& blocks,
                band_storage& storage, int& whole_blocks, std::uint8_t* rows) {
    return decode_band(source, layout, state, records, blocks, storage, whole_blocks, rows, best_paint_method());
}

int read_band_records(byte_source& source, const band_layout& layout, block_buffers& state, std::uint8_t* records,
                      int& blocks, band_storage& storage) {
    int whole_blocks = 0;
    return read_band_records(source, layout, state, records, blocks, storage, whole_blocks);
}

const std::uint8_t* paint_band_records(const band_layout& layout, const std::uint8_t* records, band_storage storage,
                                       std::uint8_t* rows, paint_method method) {
    // K of every record stand ahead of the records.
    return paint_band_records(layout, records, records + layout.width / layout.block_size, storage, rows, method);
}

const std::uint8_t* paint_band_records(const band_layout& layout, const std::uint8_t* counts, const std::uint8_t* records,
                                       band_storage storage, std::uint8_t* rows, paint_method method) {
    const painters_of_layout painters = painters_by(layout, method);
    const band_painter painter = storage == band_storage::fixed_stride ? painters.at_fixed_stride : painters.in_stream_order;
    return painter(counts, records, layout.width, rows);
}

const std::uint8_t* paint_band_records(const band_layout& layout, const std::uint8_t* records, band_storage storage,
                                       std::uint8_t* rows) {
    return paint_band_records(layout, records, storage, rows, best_paint_method());
}

const std::uint8_t* paint_band_records(const band_layout& layout, const std::uint8_t* counts, const std::uint8_t* records,
                                       band_storage storage, std::uint8_t* rows) {
    return paint_band_records(layout, counts, records, storage, rows, best_paint_method());
}

}  // namespace zub
