/* roundtrip: codes a small picture made in memory with libzub and decodes it again.

     roundtrip [x y [PICTURE.TGA STREAM.ZUB]]     (default x = 4, y = 4)

   Prints the stream's size and whether every block of the decoded picture has at most y colours;
   exits with 1 on any failure. With the two file names it also writes the picture as a TGA file
   (which `zub PICTURE.TGA x y` codes to the same stream) and the stream. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zub.h"

/* Not multiples of 8: the coded picture drops the right columns and the top rows that fill no block. */
enum { WIDTH = 70, HEIGHT = 45 };

/* Most pictures in memory start with their top row and store red first; the flags say so. */
static const unsigned pixel_flags = ZUB_RGB | ZUB_TOP_DOWN;

static void make_picture(unsigned char* pixels) {
    unsigned long noise = 1;
    int row, column;
    for (row = 0; row < HEIGHT; ++row) {
        for (column = 0; column < WIDTH; ++column) {
            unsigned char* pixel = pixels + (row * WIDTH + column) * 3;
            int grain;
            noise = (noise * 1103515245ul + 12345ul) & 0xfffffffful;
            grain = (int)((noise >> 16) % 9) - 4;
            pixel[0] = (unsigned char)(40 + 3 * column + grain);          /* red */
            pixel[1] = (unsigned char)(30 + 4 * row + grain);             /* green */
            pixel[2] = (unsigned char)(200 - column - 2 * row + grain);   /* blue */
        }
    }
}

/* 1 when every x-by-x block of the width x height picture has at most colours distinct colours. */
static int blocks_within(const unsigned char* pixels, int width, int height, int x, int colours) {
    int top, left, i, j;
    for (top = 0; top < height; top += x) {
        for (left = 0; left < width; left += x) {
            unsigned long seen[ZUB_BLOCK_SIZE_MAX * ZUB_BLOCK_SIZE_MAX];
            int count = 0;
            for (i = 0; i < x * x; ++i) {
                const unsigned char* p = pixels + ((top + i / x) * width + left + i % x) * 3;
                unsigned long colour = (unsigned long)p[0] << 16 | (unsigned long)p[1] << 8 | p[2];
                for (j = 0; j < count && seen[j] != colour; ++j) {
                }
                if (j == count) seen[count++] = colour;
            }
            if (count > colours) return 0;
        }
    }
    return 1;
}

static int write_file(const char* name, const void* head, size_t head_size, const void* body, size_t body_size) {
    FILE* file = fopen(name, "wb");
    int ok;
    if (file == NULL) {
        perror(name);
        return 0;
    }
    ok = fwrite(head, 1, head_size, file) == head_size && (body_size == 0 || fwrite(body, 1, body_size, file) == body_size);
    if (fclose(file) != 0 || !ok) {
        perror(name);
        return 0;
    }
    return 1;
}

/* An uncompressed 24-bit TGA file: rows from the bottom, each pixel blue, green, red. */
static int write_tga(const char* name, const unsigned char* pixels) {
    unsigned char header[18] = {0};
    unsigned char* body = malloc((size_t)WIDTH * HEIGHT * 3);
    int row, column, ok;
    if (body == NULL) return 0;
    header[2] = 2;
    header[12] = WIDTH & 0xff, header[13] = WIDTH >> 8;
    header[14] = HEIGHT & 0xff, header[15] = HEIGHT >> 8;
    header[16] = 24;
    for (row = 0; row < HEIGHT; ++row) {
        for (column = 0; column < WIDTH; ++column) {
            const unsigned char* from = pixels + ((HEIGHT - 1 - row) * WIDTH + column) * 3;
            unsigned char* to = body + (row * WIDTH + column) * 3;
            to[0] = from[2], to[1] = from[1], to[2] = from[0];
        }
    }
    ok = write_file(name, header, sizeof header, body, (size_t)WIDTH * HEIGHT * 3);
    free(body);
    return ok;
}

int main(int argc, char** argv) {
    const int x = argc > 2 ? atoi(argv[1]) : 4;
    const int y = argc > 2 ? atoi(argv[2]) : 4;
    unsigned char pixels[WIDTH * HEIGHT * 3];
    zub_picture picture;
    zub_picture decoded;
    zub_header header;
    zub_decode_info info;
    unsigned char* stream = NULL;
    unsigned char* decoded_pixels = NULL;
    size_t capacity, size = 0;
    int status, within, ok = 0;

    if (argc != 1 && argc != 3 && argc != 5) {
        fprintf(stderr, "usage: roundtrip [x y [PICTURE.TGA STREAM.ZUB]]\n");
        return 1;
    }
    make_picture(pixels);
    picture.pixels = pixels;
    picture.width = WIDTH;
    picture.height = HEIGHT;
    picture.stride = WIDTH * 3;
    picture.flags = pixel_flags;

    capacity = zub_stream_size_max(WIDTH, HEIGHT, x, y);
    if (capacity == 0) {
        fprintf(stderr, "roundtrip: x must be 2 to 8 and y 2, 4, 8 or 16\n");
        return 1;
    }
    stream = malloc(capacity);
    if (stream == NULL) {
        fprintf(stderr, "roundtrip: out of memory\n");
        goto done;
    }
    status = zub_encode(&picture, x, y, 0, stream, capacity, &size);
    if (status != ZUB_OK) {
        fprintf(stderr, "roundtrip: zub_encode: %s\n", zub_status_text(status));
        goto done;
    }

    status = zub_read_header(stream, size, &header);
    if (status != ZUB_OK) {
        fprintf(stderr, "roundtrip: zub_read_header: %s\n", zub_status_text(status));
        goto done;
    }
    /* One byte more: a picture the coded size leaves empty still gets a pointer. */
    decoded_pixels = malloc((size_t)header.width * (size_t)header.height * 3 + 1);
    if (decoded_pixels == NULL) {
        fprintf(stderr, "roundtrip: out of memory\n");
        goto done;
    }
    decoded.pixels = decoded_pixels;
    decoded.width = header.width;
    decoded.height = header.height;
    decoded.stride = (size_t)header.width * 3;
    decoded.flags = pixel_flags;
    status = zub_decode(stream, size, &decoded, 0, &info);
    if (status != ZUB_OK) {
        fprintf(stderr, "roundtrip: zub_decode: %s\n", zub_status_text(status));
        goto done;
    }
    if (!info.complete || info.trailing_bytes != 0) {
        fprintf(stderr, "roundtrip: the stream decoded as %s, %lu trailing bytes\n",
                info.complete ? "complete" : "incomplete", (unsigned long)info.trailing_bytes);
        goto done;
    }

    within = blocks_within(decoded_pixels, header.width, header.height, x, y);
    printf("zub %s, x=%d y=%d: %dx%d picture, %lu-byte stream, coded %dx%d; at most %d colours in every block: %s\n",
           zub_version(), x, y, WIDTH, HEIGHT, (unsigned long)size, header.width, header.height, y,
           within ? "yes" : "no");
    if (!within) goto done;
    if (argc == 5 && !(write_tga(argv[3], pixels) && write_file(argv[4], stream, size, NULL, 0))) goto done;
    ok = 1;

done:
    free(stream);
    free(decoded_pixels);
    return ok ? 0 : 1;
}
