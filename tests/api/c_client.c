/* A C program on libzub.so alone: a 6 x 4 picture in R, G, B from the top, rows 2 bytes apart,
   coded at x = 2, y = 2 (two colours a block, so the coding is exact) and decoded as B, G, R from
   the bottom, must come back pixel for pixel. */
#include <stdio.h>
#include <string.h>

#include "zub.h"

enum { width = 6, height = 4, stride = 3 * width + 2 };

static int failed(const char* what, int status) {
    fprintf(stderr, "%s: %d (%s)\n", what, status, zub_status_text(status));
    return 1;
}

int main(void) {
    unsigned char source[height * stride];
    unsigned char decoded[height * width * 3];
    unsigned char stream[64];
    zub_picture in;
    zub_picture out;
    zub_header header;
    zub_decode_info info;
    size_t size = 0;
    int row, column, c, status;

    memset(source, 0xEE, sizeof source);
    for (row = 0; row < height; ++row) {
        for (column = 0; column < width; ++column) {
            /* Two colours in every 2 x 2 block: its first column's and its second's. */
            unsigned char* pixel = source + row * stride + column * 3;
            pixel[0] = (unsigned char)(10 + 40 * (column / 2) + (column % 2));
            pixel[1] = (unsigned char)(100 + 20 * (row / 2));
            pixel[2] = (unsigned char)(200 + column % 2);
        }
    }
    in.pixels = source;
    in.width = width;
    in.height = height;
    in.stride = stride;
    in.flags = ZUB_RGB | ZUB_TOP_DOWN;
    if (zub_stream_size_max(width, height, 2, 2) != 6 + 6 * 7) return failed("size bound", 0);
    status = zub_encode(&in, 2, 2, 0, stream, sizeof stream, &size);
    if (status != ZUB_OK) return failed("zub_encode", status);
    if (size != 6 + 6 * 7) return failed("stream size", (int)size);
    status = zub_read_header(stream, size, &header);
    if (status != ZUB_OK) return failed("zub_read_header", status);
    if (header.width != width || header.height != height || header.block_size != 2 || header.colours != 2) {
        return failed("header fields", header.width);
    }

    out.pixels = decoded;
    out.width = width;
    out.height = height;
    out.stride = width * 3;
    out.flags = 0;
    status = zub_decode(stream, size, &out, 0, &info);
    if (status != ZUB_OK) return failed("zub_decode", status);
    if (info.complete != 1 || info.blocks_read != 6 || info.trailing_bytes != 0) return failed("decode info", (int)info.blocks_read);
    for (row = 0; row < height; ++row) {
        for (column = 0; column < width; ++column) {
            const unsigned char* from = source + (height - 1 - row) * stride + column * 3;
            const unsigned char* to = decoded + (row * width + column) * 3;
            for (c = 0; c < 3; ++c) {
                if (to[c] != from[2 - c]) return failed("pixel differs at row", row);
            }
        }
    }
    if (zub_version() == NULL || zub_version()[0] == '\0') return failed("version", 0);
    printf("libzub %s from C: coded and decoded\n", zub_version());
    return 0;
}
