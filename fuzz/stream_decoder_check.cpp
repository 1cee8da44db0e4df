// Feeds arbitrary bytes to the stream decoder as unzub reads a stream: the header test, then every
// band's records read and painted as unzub does it, and the same stream decoded block by block
// with read_block_record and paint_block. Under the sanitizers any read or write outside a buffer,
// or a loop that does not end, shows up as a crash or a timeout; pictures that differ fail the check.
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

namespace zub_fuzz {

namespace {

zub::band_buffer band;
zub::block_buffers block;
zub::block_buffers state;
std::uint8_t records[zub::band_records_room_max];
std::uint8_t rows[zub::block_size_max * zub::image_side_max * zub::bytes_per_pixel];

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
                if (std::memcmp(rows + static_cast<std::size_t>(i) * row_bytes, band[static_cast<std::size_t>(i)].data(), row_bytes) != 0) {
                    std::fprintf(stderr, "stream decoder, %dx%d x=%d y=%d: row %d painted by bands differs from block by block\n",
                                 header.width, header.height, x, header.colours, row + i);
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
