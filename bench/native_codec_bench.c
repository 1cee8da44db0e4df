/* zub_encode and zub_decode on one thread, timed on a TGA file as bench/wasm_bench.mjs times the
   WebAssembly module on it, for the comparison in bench/README.md:

     build/bench/native_codec_bench PICTURE.TGA [ROUNDS]

   The file must be uncompressed 24-bit (tools/make_photo.py and make_sample write such files). At
   x=4 y=4 and x=8 y=16: one encode and decode to warm up, then ROUNDS (default 7) of each, and the
   medians in milliseconds, the stream's size and its FNV-1a hash (the one wasm_bench prints). */
#define _POSIX_C_SOURCE 199309L /* clock_gettime */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "zub.h"

enum { rounds_max = 99 };

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int by_value(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static double median(double* values, int count) {
    qsort(values, (size_t)count, sizeof *values, by_value);
    return values[count / 2];
}

static unsigned long fnv1a(const unsigned char* bytes, size_t size) {
    unsigned long hash = 0x811c9dc5ul;
    size_t i;
    for (i = 0; i < size; ++i) hash = ((hash ^ bytes[i]) * 0x01000193ul) & 0xfffffffful;
    return hash;
}

/* The pixels of an uncompressed 24-bit TGA file, as the library takes them; NULL if it is not one. */
static unsigned char* read_tga(const char* name, zub_picture* picture) {
    unsigned char head[18];
    unsigned char* pixels = NULL;
    long skip;
    size_t bytes;
    FILE* file = fopen(name, "rb");
    if (file == NULL) return NULL;
    if (fread(head, 1, sizeof head, file) == sizeof head && head[2] == 2 && head[16] == 24) {
        picture->width = head[12] | head[13] << 8;
        picture->height = head[14] | head[15] << 8;
        picture->stride = (size_t)picture->width * 3;
        picture->flags = (head[17] & 0x20) ? ZUB_TOP_DOWN : 0;
        skip = head[0] + (head[1] ? (long)(head[5] | head[6] << 8) * ((head[7] + 7) / 8) : 0);
        bytes = picture->stride * (size_t)picture->height;
        pixels = malloc(bytes > 0 ? bytes : 1);
        if (pixels != NULL && (fseek(file, skip, SEEK_CUR) != 0 || fread(pixels, 1, bytes, file) != bytes)) {
            free(pixels);
            pixels = NULL;
        }
    }
    fclose(file);
    picture->pixels = pixels;
    return pixels;
}

int main(int argc, char** argv) {
    static const int settings[2][2] = {{4, 4}, {8, 16}};
    double encode_ms[rounds_max], decode_ms[rounds_max];
    zub_picture picture, out;
    int rounds = argc > 2 ? atoi(argv[2]) : 7;
    int s, r;
    if (argc < 2 || argc > 3 || rounds < 1 || rounds > rounds_max) {
        fprintf(stderr, "usage: native_codec_bench PICTURE.TGA [ROUNDS 1 to %d]\n", rounds_max);
        return 2;
    }
    if (read_tga(argv[1], &picture) == NULL) {
        fprintf(stderr, "native_codec_bench: %s is no uncompressed 24-bit TGA file\n", argv[1]);
        return 1;
    }
    out = picture;
    out.pixels = malloc(picture.stride * (size_t)picture.height);
    for (s = 0; s < 2; ++s) {
        const int x = settings[s][0], y = settings[s][1];
        const size_t capacity = zub_stream_size_max(picture.width, picture.height, x, y);
        unsigned char* stream = malloc(capacity);
        size_t size = 0;
        zub_decode_info info;
        int status = zub_encode(&picture, x, y, 1, stream, capacity, &size);
        out.width = picture.width / x * x;
        out.height = picture.height / x * x;
        if (status == ZUB_OK) status = zub_decode(stream, size, &out, 1, &info);
        if (status != ZUB_OK || out.pixels == NULL) {
            fprintf(stderr, "native_codec_bench: %s\n", zub_status_text(status));
            return 1;
        }
        for (r = 0; r < rounds; ++r) {
            double start = now_ms();
            zub_encode(&picture, x, y, 1, stream, capacity, &size);
            encode_ms[r] = now_ms() - start;
            start = now_ms();
            zub_decode(stream, size, &out, 1, &info);
            decode_ms[r] = now_ms() - start;
        }
        printf("native x=%d y=%d %dx%d: encode %.1f ms, decode %.1f ms, %zu bytes, hash %08lx\n", x, y, picture.width,
               picture.height, median(encode_ms, rounds), median(decode_ms, rounds), size, fnv1a(stream, size));
        free(stream);
    }
    free(out.pixels);
    free(picture.pixels);
    return 0;
}
