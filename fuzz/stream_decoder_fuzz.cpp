// Feeds arbitrary bytes to the stream decoder as unzub reads a stream: the header test, then every
// block record of every band into the band buffer, and every row out. Under the sanitizers any read
// or write outside a buffer, or a loop that does not end, shows up as a crash or a timeout.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "decompressor/block_decoder.h"
#include "formats/byte_source.h"
#include "formats/pattern.h"
#include "formats/zub_stream.h"

namespace {
zub::band_buffer band;
zub::block_buffers block;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (file == nullptr) return 0;
    zub::byte_source source{file};
    std::uint8_t head[zub::stream_header_size];
    if (zub::read_available(source, head, sizeof head) == sizeof head) {
        const zub::stream_header header = zub::decode_stream_header(head);
        // Large pictures only repeat the same steps more often; keeping them small keeps the fuzzer
        // fast. Full-width bands still reach the end of the band buffer.
        constexpr long pixels_max = 2048L * 16;
        if (zub::stream_header_fits(header) && static_cast<long>(header.width) * header.height <= pixels_max) {
            const int x = header.block_size;
            const int bits = zub::bits_per_index(header.colours);
            const int pattern_bytes = zub::pattern_byte_count(x, bits);
            block = {};
            unsigned checksum = 0;
            for (int row = 0; row < header.height; row += x) {
                for (int column = 0; column < header.width; column += x) {
                    zub::read_block_record(source, x, bits, pattern_bytes, block);
                    zub::paint_block(block, x, column, band);
                }
                for (int i = 0; i < x; ++i) {
                    // Touch every pixel the row writer would send out.
                    for (int j = 0; j < header.width; ++j) checksum += band[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)].component[0];
                }
            }
            if (checksum == 0xFFFFFFFFu) std::fputc(0, stderr);  // keeps the reads from being optimised away
        }
    }
    std::fclose(file);
    return 0;
}
