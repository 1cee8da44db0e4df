// Feeds arbitrary bytes to the stream decoder: through zub_decode, and band by band as unzub reads
// and paints a stream, both against the same stream decoded block by block with read_block_record
// and paint_block. zub_decode's account of the stream (whole, records found, bytes after them) is
// checked against a walk of the records of the test support's own. Under the sanitizers any read or
// write outside a buffer, or a loop that does not end, shows up as a crash or a timeout; pictures
// that differ fail the check.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decompressor/band_decoder.h"
#include "decompressor/block_decoder.h"
#include "formats/byte_source.h"
#include "formats/pattern.h"
#include "formats/zub_stream.h"
#include "fuzz/fuzz_checks.h"
#include "tests/support/stream_walk.h"
#include "zub.h"

namespace zub_fuzz {

namespace {

zub::band_buffer band;
zub::block_buffers block;
zub::block_buffers state;
std::uint8_t records[zub::band_records_room_max];
std::uint8_t rows[zub::block_size_max * zub::image_side_max * zub::bytes_per_pixel];
// The picture zub_decode paints, at most the largest the header test lets through.
std::uint8_t picture[2048 * 16 * zub::bytes_per_pixel];

bool read_header(zub::byte_source& source, zub::stream_header& header) {
    std::uint8_t head[zub::stream_header_size];
    if (zub::read_available(source, head, sizeof head) != sizeof head) return false;
    header = zub::decode_stream_header(head);
    // Large pictures only repeat the same steps more often; keeping them small keeps the fuzzer
    // fast. Full-width bands still reach the end of the buffers.
    constexpr long pixels_max = 2048L * 16;
    return zub::stream_header_fits(header) && static_cast<long>(header.width) * header.height <= pixels_max;
}

}  // namespace

int check_stream_decoder(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::FILE* by_blocks = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    std::FILE* by_bands = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (by_blocks == nullptr || by_bands == nullptr) std::abort();
    static zub::byte_source blocks_source{nullptr};
    static zub::byte_source bands_source{nullptr};
    blocks_source = zub::byte_source{by_blocks};
    bands_source = zub::byte_source{by_bands};
    int failed = 0;
    zub::stream_header header{};
    zub::stream_header same{};
    if (read_header(blocks_source, header) && read_header(bands_source, same)) {
        const int x = header.block_size;
        const int bits = zub::bits_per_index(header.colours);
        const int pattern_bytes = zub::pattern_byte_count(x, bits);
        const zub::band_layout layout{x, bits, pattern_bytes, header.width};
        const std::size_t row_bytes = static_cast<std::size_t>(header.width) * zub::bytes_per_pixel;
        block = {};
        state = {};
        const zub_picture decoded{picture, header.width, header.height, row_bytes, 0};
        zub_decode_info info{};
        // Mostly on this thread: starting workers costs more than decoding a small stream.
        const int status = zub_decode(data, size, &decoded, size % 8 == 0 ? 2 : 1, &info);
        const zub_test::stream_walk walk = zub_test::walk_stream(data, size);
        const std::size_t trailing = walk.complete() ? size - walk.end : 0;
        if (status != ZUB_OK || info.complete != (walk.complete() ? 1 : 0) || info.blocks_read != walk.whole() ||
            info.trailing_bytes != trailing) {
            std::fprintf(stderr, "stream decoder, %dx%d x=%d y=%d: zub_decode gave status %d, complete %d, %ld records, %zu bytes "
                         "after them; the walk %d, %ld, %zu\n", header.width, header.height, x, header.colours, status,
                         info.complete, info.blocks_read, info.trailing_bytes, walk.complete() ? 1 : 0, walk.whole(), trailing);
            failed = 1;
        }
        if (zub::band_records_room(layout) > zub::band_records_room_max) {
            std::fprintf(stderr, "stream decoder: %d record bytes for a band of width %d, x=%d, more than the room of %d\n",
                         zub::band_records_room(layout), header.width, x, zub::band_records_room_max);
            failed = 1;
        }
        for (int row = 0; failed == 0 && row + x <= header.height; row += x) {
            for (int column = 0; column < header.width; column += x) {
                zub::read_block_record(blocks_source, x, bits, pattern_bytes, block);
                zub::paint_block(block, x, column, band);
            }
            int blocks = 0;
            zub::band_storage storage{};
            zub::read_band_records(bands_source, layout, state, records, blocks, storage);
            zub::paint_band_records(layout, records, storage, rows);
            for (int i = 0; i < x; ++i) {
                const void* by_block = band[static_cast<std::size_t>(i)].data();
                const char* differs = nullptr;
                if (std::memcmp(rows + static_cast<std::size_t>(i) * row_bytes, by_block, row_bytes) != 0) {
                    differs = "painted by bands";
                } else if (std::memcmp(picture + static_cast<std::size_t>(row + i) * row_bytes, by_block, row_bytes) != 0) {
                    differs = "painted by zub_decode";
                }
                if (differs != nullptr) {
                    std::fprintf(stderr, "stream decoder, %dx%d x=%d y=%d: row %d %s differs from block by block\n",
                                 header.width, header.height, x, header.colours, row + i, differs);
                    failed = 1;
                    break;
                }
            }
        }
    }
    std::fclose(by_blocks);
    std::fclose(by_bands);
    return failed;
}

}  // namespace zub_fuzz
