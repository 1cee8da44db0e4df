/*
 * Converts the 18 bytes at the start of a TGA file to a tga_header and back, and answers questions
 * about the parsed fields. Reading fetches all 18 bytes first, by position from a regular file and
 * by fread from anything else, and only then parses them. Parsing rejects nothing, so a caller has
 * to ask separately whether the image type is supported before using the pixel data offset.
 */
#include "formats/tga.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/byte_order.h"

namespace zub {

static_assert(sizeof(rgb_value) == bytes_per_pixel, "pixels are read and written as packed triples");

tga_header parse_tga_header(const std::uint8_t (&bytes)[tga_header_size]) {
    tga_header header{};
    header.id_length = bytes[0];
    header.colour_map_type = bytes[1];
    header.image_type = bytes[2];
    header.colour_map_length = get_u16le(bytes + 5);
    header.colour_map_entry_size = bytes[7];
    // The 16 bits are taken as signed, so a stored 40000 comes out as -25536: a range check must
    // look below zero too.
    header.width = static_cast<std::int16_t>(get_u16le(bytes + 12));
    header.height = static_cast<std::int16_t>(get_u16le(bytes + 14));
    header.depth = bytes[16];
    header.descriptor = bytes[17];
    return header;
}

void encode_tga_header(int width, int height, std::uint8_t (&bytes)[tga_header_size]) {
    // The zeros left in place mean no id, no colour map and rows from the bottom, so the pixels
    // follow directly at byte 18.
    for (std::uint8_t& byte : bytes) byte = 0;
    bytes[2] = tga_type_true_colour;
    put_u16le(bytes + 12, static_cast<std::uint16_t>(width));
    put_u16le(bytes + 14, static_cast<std::uint16_t>(height));
    bytes[16] = tga_pixel_depth;
}

namespace {

// The header of a regular file, read where the stream stands, which then stands behind it.
read_status read_header_at(std::FILE* file, long at, std::uint8_t (&bytes)[tga_header_size]) {
    // pread may deliver fewer bytes than asked, so each round continues at at + got; an
    // interrupted call is repeated with got unchanged.
    for (std::size_t got = 0; got < tga_header_size;) {
        const ssize_t read = pread(fileno(file), bytes + got, tga_header_size - got, static_cast<off_t>(at) + static_cast<off_t>(got));
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) return read_status::read_error;
        if (read == 0) return read_status::short_input;
        got += static_cast<std::size_t>(read);
    }
    // pread does not move the stream, so without this seek the next fread would deliver the header
    // again.
    return std::fseek(file, at + tga_header_size, SEEK_SET) == 0 ? read_status::ok : read_status::read_error;
}

}  // namespace

read_status read_tga_header(std::FILE* file, tga_header& header) {
    std::uint8_t bytes[tga_header_size];
    struct stat info;
    const int descriptor = fileno(file);
    // Pipes, streams without a descriptor and a failed ftell all give -1 and take the fread path.
    const long at = descriptor >= 0 && fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) ? std::ftell(file) : -1;
    if (at >= 0) {
        if (const read_status status = read_header_at(file, at, bytes); status != read_status::ok) return status;
    } else if (std::fread(bytes, 1, tga_header_size, file) != tga_header_size) {
        return std::ferror(file) ? read_status::read_error : read_status::short_input;
    }
    // Reached only with all 18 bytes read; on failure the caller's header keeps what it held.
    header = parse_tga_header(bytes);
    return read_status::ok;
}

bool tga_type_supported(const tga_header& header) {
    return header.image_type == tga_type_true_colour || header.image_type == tga_type_run_length_true_colour;
}

bool tga_run_length(const tga_header& header) { return header.image_type == tga_type_run_length_true_colour; }

bool tga_top_down(const tga_header& header) { return (header.descriptor & tga_descriptor_top_down) != 0; }

long tga_pixel_data_offset(const tga_header& header) {
    // A colour map type of 0 means no map, whatever the length fields hold. Entries of 15 bits take
    // 2 bytes each, as they are stored.
    const long entry_bytes = (header.colour_map_entry_size + 7) / 8;
    // For example, 256 entries of 24 bits take 256 * 3 = 768 bytes; with an id of 10 bytes the
    // pixels start at 18 + 10 + 768 = 796.
    const long map_bytes = header.colour_map_type != 0 ? header.colour_map_length * entry_bytes : 0;
    return tga_header_size + header.id_length + map_bytes;
}

}  // namespace zub
