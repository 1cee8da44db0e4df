// The codec's calls as the JavaScript module makes them. Pixels are R, G, B from the top row down,
// as a canvas holds them; the codec runs on the calling thread (the module starts none); and sizes
// and results pass as plain integers, so that the script needs to know no struct's layout. Every
// buffer handed back is malloc'd here and freed by the caller.
#include <cstdint>
#include <cstdlib>

#include "zub.h"

namespace {

constexpr int rgb_bytes = 3;

zub_picture rgb_picture(void* pixels, int width, int height) {
    return {pixels, width, height, static_cast<size_t>(width > 0 ? width : 0) * rgb_bytes, ZUB_RGB | ZUB_TOP_DOWN};
}

}  // namespace

// header_out: W, H, x, y.
extern "C" int zub_web_read_header(const void* stream, size_t size, int* header_out) {
    zub_header header{};
    const int status = zub_read_header(stream, size, &header);
    if (status == ZUB_OK && header_out != nullptr) {
        header_out[0] = header.width;
        header_out[1] = header.height;
        header_out[2] = header.block_size;
        header_out[3] = header.colours;
    }
    return status;
}

// On ZUB_OK, *stream_out holds the *size_out bytes of the stream.
extern "C" int zub_web_encode(const void* rgb, int width, int height, int block_size, int colours,
                              unsigned char** stream_out, size_t* size_out) {
    *stream_out = nullptr;
    *size_out = 0;
    const zub_picture picture = rgb_picture(const_cast<void*>(rgb), width, height);
    // Out of range, the bound is 0: zub_encode then names what is wrong.
    const size_t capacity = zub_stream_size_max(width, height, block_size, colours);
    auto* stream = static_cast<unsigned char*>(std::malloc(capacity > 0 ? capacity : 1));
    if (stream == nullptr) return ZUB_NO_ROOM;
    const int status = zub_encode(&picture, block_size, colours, 1, stream, capacity, size_out);
    if (status != ZUB_OK) {
        std::free(stream);
        return status;
    }
    *stream_out = stream;
    return ZUB_OK;
}

// On ZUB_OK, header_out holds W, H, x, y, *pixels_out the W x H picture (nullptr when it has no
// pixels) and info_out the stream's completeness, its whole block records and its trailing bytes.
extern "C" int zub_web_decode(const void* stream, size_t size, int* header_out, std::uint32_t* info_out,
                              unsigned char** pixels_out) {
    *pixels_out = nullptr;
    if (const int status = zub_web_read_header(stream, size, header_out); status != ZUB_OK) return status;
    const int width = header_out[0];
    const int height = header_out[1];
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * rgb_bytes;
    unsigned char* pixels = nullptr;
    if (bytes > 0) {
        pixels = static_cast<unsigned char*>(std::malloc(bytes));
        if (pixels == nullptr) return ZUB_NO_ROOM;
    }
    const zub_picture picture = rgb_picture(pixels, width, height);
    zub_decode_info info{};
    const int status = zub_decode(stream, size, &picture, 1, &info);
    if (status != ZUB_OK) {
        std::free(pixels);
        return status;
    }
    info_out[0] = static_cast<std::uint32_t>(info.complete);
    info_out[1] = static_cast<std::uint32_t>(info.blocks_read);
    info_out[2] = static_cast<std::uint32_t>(info.trailing_bytes);
    *pixels_out = pixels;
    return ZUB_OK;
}
