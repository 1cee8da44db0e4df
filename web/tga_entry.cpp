// The project's TGA reader for the JavaScript module: a whole file in memory to R, G, B rows from the
// top. It takes what zub takes (raw and run-length 24-bit true colour, rows stored either way, the
// ID field and the colour map passed over), and pictures larger than zub codes, up to 8192 on a
// side, which the page crops or scales down itself. All the picture's pixels must be in the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/limits.h"
#include "formats/rgb_value.h"
#include "formats/tga.h"
#include "formats/tga_rle.h"

namespace {

using namespace zub;

constexpr int tga_side_max = 8192;

enum tga_entry_status {
    tga_ok = 0,
    tga_no_header,
    tga_not_true_colour,
    tga_not_24_bit,
    tga_bad_size,
    tga_short_pixels,
    tga_no_memory,
};

// B, G, R as the file stores them to R, G, B, in place.
void swap_red_blue(std::uint8_t* pixels, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t blue = pixels[i * bytes_per_pixel];
        pixels[i * bytes_per_pixel] = pixels[i * bytes_per_pixel + 2];
        pixels[i * bytes_per_pixel + 2] = blue;
    }
}

// Where stored row number row goes in the picture, whose first row is the top one.
std::size_t top_row_of(const tga_header& header, int row) {
    return static_cast<std::size_t>(tga_top_down(header) ? row : header.height - 1 - row);
}

bool read_raw(const tga_header& header, const std::uint8_t* bytes, std::size_t size, std::uint8_t* pixels) {
    const auto row_bytes = static_cast<std::size_t>(header.width) * bytes_per_pixel;
    const auto offset = static_cast<std::size_t>(tga_pixel_data_offset(header));
    if (offset > size || (size - offset) / row_bytes < static_cast<std::size_t>(header.height)) return false;
    for (int row = 0; row < header.height; ++row) {
        std::memcpy(pixels + top_row_of(header, row) * row_bytes, bytes + offset + static_cast<std::size_t>(row) * row_bytes,
                    row_bytes);
    }
    return true;
}

// The packets are decoded by the programs' own run-length reader, over the bytes as a file.
bool read_run_length(const tga_header& header, const std::uint8_t* bytes, std::size_t size, std::uint8_t* pixels) {
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(bytes), size, "rb");
    if (file == nullptr) return false;
    const long offset = tga_pixel_data_offset(header);
    bool whole = static_cast<std::size_t>(offset) <= size && std::fseek(file, offset, SEEK_SET) == 0;
    if (whole) {
        static tga_rle_reader reader;  // 16 KB: kept off the stack
        tga_rle_start(reader, file, offset, static_cast<long>(header.width) * header.height);
        const auto row_bytes = static_cast<std::size_t>(header.width) * bytes_per_pixel;
        for (int row = 0; row < header.height && whole; ++row) {
            auto* to = reinterpret_cast<rgb_value*>(pixels + top_row_of(header, row) * row_bytes);
            whole = tga_rle_read(reader, to, header.width) == read_status::ok;
        }
    }
    std::fclose(file);
    return whole;
}

}  // namespace

// On tga_ok, dimensions_out holds the width and height and *pixels_out the picture, R, G, B from the
// top row down.
extern "C" int zub_web_read_tga(const void* file, size_t size, int* dimensions_out, unsigned char** pixels_out) {
    *pixels_out = nullptr;
    if (file == nullptr || size < tga_header_size) return tga_no_header;
    const auto* bytes = static_cast<const std::uint8_t*>(file);
    std::uint8_t head[tga_header_size];
    std::memcpy(head, bytes, sizeof head);
    const tga_header header = parse_tga_header(head);
    // The order of zub's own checks: the type, then the size, then the depth.
    if (!tga_type_supported(header)) return tga_not_true_colour;
    if (header.width < 1 || header.width > tga_side_max || header.height < 1 || header.height > tga_side_max) return tga_bad_size;
    if (header.depth != tga_pixel_depth) return tga_not_24_bit;

    const auto pixel_count = static_cast<std::size_t>(header.width) * static_cast<std::size_t>(header.height);
    auto* pixels = static_cast<std::uint8_t*>(std::malloc(pixel_count * bytes_per_pixel));
    if (pixels == nullptr) return tga_no_memory;
    const bool whole = tga_run_length(header) ? read_run_length(header, bytes, size, pixels) : read_raw(header, bytes, size, pixels);
    if (!whole) {
        std::free(pixels);
        return tga_short_pixels;
    }
    swap_red_blue(pixels, pixel_count);
    dimensions_out[0] = header.width;
    dimensions_out[1] = header.height;
    *pixels_out = pixels;
    return tga_ok;
}

extern "C" const char* zub_web_tga_status_text(int status) {
    switch (status) {
        case tga_ok: return "success";
        case tga_no_header: return "the file is shorter than a TGA header";
        case tga_not_true_colour: return "not an uncompressed or run-length true-colour TGA file";
        case tga_not_24_bit: return "This version of ZUB only works on 24-bit TARGA files.";
        case tga_bad_size: return "the picture has no pixels or is larger than 8192 x 8192";
        case tga_short_pixels: return "the pixel data ends before the picture does";
        case tga_no_memory: return "not enough memory for the picture";
        default: return "unknown status";
    }
}
