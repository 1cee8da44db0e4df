#include "formats/tga.h"

#include "formats/byte_order.h"

namespace zub {

static_assert(sizeof(rgb_value) == bytes_per_pixel, "pixels are read and written as packed triples");

tga_header parse_tga_header(const std::uint8_t (&bytes)[tga_header_size]) {
    tga_header header{};
    header.width = static_cast<std::int16_t>(get_u16le(bytes + 12));
    header.height = static_cast<std::int16_t>(get_u16le(bytes + 14));
    header.depth = bytes[16];
    header.descriptor = bytes[17];
    return header;
}

void encode_tga_header(int width, int height, std::uint8_t (&bytes)[tga_header_size]) {
    constexpr std::uint8_t uncompressed_true_colour = 2;
    for (std::uint8_t& byte : bytes) byte = 0;
    bytes[2] = uncompressed_true_colour;
    put_u16le(bytes + 12, static_cast<std::uint16_t>(width));
    put_u16le(bytes + 14, static_cast<std::uint16_t>(height));
    bytes[16] = tga_pixel_depth;
}

read_status read_tga_header(std::FILE* file, tga_header& header) {
    std::uint8_t bytes[tga_header_size];
    if (std::fread(bytes, 1, tga_header_size, file) != tga_header_size) {
        return std::ferror(file) ? read_status::read_error : read_status::short_input;
    }
    header = parse_tga_header(bytes);
    return read_status::ok;
}

read_status read_tga_row(tga_source& source, band_row& row) {
    // The whole stored row lands in the band row (it holds 2048 pixels); pixels past the coded
    // width are simply never used.
    const auto wanted = static_cast<std::size_t>(source.width);
    if (std::fread(row.data(), bytes_per_pixel, wanted, source.file) == wanted) return read_status::ok;
    return std::ferror(source.file) ? read_status::read_error : read_status::short_input;
}

}  // namespace zub
