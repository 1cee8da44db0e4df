// unzub_floor FILE.ZUB: the work unzub cannot leave out, and nothing else, to time beside unzub and
// cp (bench/README.md): start, read the whole stream as unzub reads it, and write a picture file of
// the size its header gives, as unzub writes one (a temporary file, its size reserved where that
// helps, renamed into place, 128 KB at a time), from one buffer that stays warm in the cache. No record is looked at and no pixel painted,
// so unzub on one thread can come no nearer to cp than this.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/command_line.h"
#include "cli/input_file.h"
#include "cli/output_file.h"
#include "formats/byte_source.h"
#include "formats/limits.h"
#include "formats/zub_stream.h"

namespace {

constexpr std::size_t piece_bytes = std::size_t{1} << 17;  // unzub's slot
alignas(4096) std::uint8_t pixels[piece_bytes];
zub::byte_source source;

// Hands out what is buffered and reads on, as many stream bytes as a stretch of the picture takes.
void read_stream_bytes(long long count) {
    while (count > 0 && !source.ended && source.error == 0) {
        if (source.next == source.filled) {
            std::uint8_t byte;
            if (zub::read_available(source, &byte, 1) == 0) break;
            --count;
        }
        const auto piece = static_cast<std::size_t>(std::min<long long>(count, static_cast<long long>(source.filled - source.next)));
        source.next += piece;
        count -= static_cast<long long>(piece);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: unzub_floor FILE.ZUB\n");
        return 2;
    }
    source.file = zub::open_input(argv[1], argv[1]);
    std::uint8_t head[zub::stream_header_size];
    if (source.file == nullptr || zub::read_available(source, head, sizeof head) != sizeof head) {
        std::fprintf(stderr, "unzub_floor: cannot read %s\n", argv[1]);
        return 1;
    }
    const zub::stream_header header = zub::decode_stream_header(head);
    const long long file_bytes =
        zub::tga_header_size + static_cast<long long>(header.width) * zub::bytes_per_pixel * (header.height / header.block_size * header.block_size);
    zub::output_file out;
    const std::string name = zub::replace_extension(argv[1], ".ZUB", ".TGA").value_or(std::string(argv[1]) + ".TGA");
    if (!zub::output_create(out, name)) {
        std::fprintf(stderr, "unzub_floor: cannot create %s\n", name.c_str());
        return 1;
    }
    zub::output_reserve(out, file_bytes);
    std::memset(pixels, 0x55, sizeof pixels);
    std::fseek(source.file, 0, SEEK_END);
    const long long stream_bytes = std::ftell(source.file);
    std::fseek(source.file, zub::stream_header_size, SEEK_SET);
    source.next = source.filled = 0;
    for (long long offset = 0; offset < file_bytes; offset += static_cast<long long>(piece_bytes)) {
        const auto size = static_cast<std::size_t>(std::min<long long>(file_bytes - offset, static_cast<long long>(piece_bytes)));
        read_stream_bytes(stream_bytes * static_cast<long long>(size) / file_bytes + 1);
        const zub::output_piece piece{pixels, size};
        zub::output_count_written(out, static_cast<long long>(size), zub::output_write_at(out, offset, &piece, 1));
    }
    read_stream_bytes(stream_bytes);
    std::fclose(source.file);
    if (!zub::output_commit(out)) {
        std::fprintf(stderr, "unzub_floor: cannot write %s\n", name.c_str());
        return 1;
    }
    return 0;
}
