/* zub.h: the ZUB codec, in memory.

   ZUB is a lossy codec for 24-bit true-colour pictures. The picture is cut into x-by-x blocks, and
   every block is reduced to at most y colours by agglomerative clustering; the stream holds, block
   after block, the pixels' palette indices bit-packed and the block's palette.

   The stream (all integers little-endian; docs/FORMAT.md has the worked examples):

     header, 6 bytes
       offset 0  2 bytes  W, the coded width, signed: a multiple of x, 0 to 2048
       offset 2  2 bytes  H, the coded height, signed: a multiple of x, 0 to 2048
       offset 4  1 byte   x, the block size: 2 to 8
       offset 5  1 byte   y, the colour count: 2, 4, 8 or 16

     then one record per block, (W / x) * (H / x) of them: band after band of x rows, from the
     picture's bottom row up, and left to right within a band
       P pattern bytes   the x * x indices, pixel r * x + c (row r of the block from its bottom,
                         column c) at bits (r * x + c) * b onwards, b = 1, 2, 3, 4 bits for y = 2, 4,
                         8, 16, the first index in the lowest bits of the first byte;
                         P = ceil(x * x * b / 8)
       3 K colour bytes  K = the largest index plus one; each colour B, G, R

   There is no marker, length or checksum. A stream cut short (a compression stopped half-way) is
   decoded to the full size all the same: a missing block repeats the pattern and colours read last.

   Pixels: 3 bytes each, B, G, R as a TGA file stores them, or R, G, B with ZUB_RGB; rows from the
   picture's bottom, as in a TGA file, or from its top with ZUB_TOP_DOWN; stride bytes from the start
   of one row to the next. The stream always stores B, G, R: the flags only describe the caller's
   memory. The coded picture is the picture's bottom-left W x H pixels, W and H its width and height
   rounded down to multiples of x.

   Every call checks its arguments and returns a status (ZUB_OK or one of the errors below); the
   library never prints, exits, opens a file or reads the environment, and keeps nothing between
   calls, so several threads may call it at once. A NULL pointer where one is needed is always
   ZUB_BAD_ARGUMENT, whatever the sizes. threads: 1 codes on the calling thread only, 0 on every core
   the process may use, N on at most N (more than 64 counts as 64); the bytes never depend on it. */
#ifndef ZUB_H
#define ZUB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this interface: the soname of libzub carries it. */
#define ZUB_INTERFACE_VERSION 1

/* The limits of the stream. */
#define ZUB_SIDE_MAX 2048       /* widest and highest picture */
#define ZUB_BLOCK_SIZE_MIN 2    /* x */
#define ZUB_BLOCK_SIZE_MAX 8
#define ZUB_HEADER_SIZE 6
#define ZUB_THREADS_MAX 64

typedef struct zub_header {
    int width, height;  /* coded W, H */
    int block_size;     /* x */
    int colours;        /* y */
} zub_header;

#define ZUB_RGB 1u      /* pixels as R, G, B bytes; without it B, G, R as a TGA file stores them */
#define ZUB_TOP_DOWN 2u /* first row is the picture's top row; without it the bottom row, as in TGA */

typedef struct zub_picture {
    void* pixels;    /* 3 bytes a pixel */
    int width, height;
    size_t stride;   /* bytes from one row to the next (at least 3 * width) */
    unsigned flags;  /* ZUB_RGB, ZUB_TOP_DOWN */
} zub_picture;

typedef struct zub_decode_info {
    int complete;          /* 1 when every block record was in the stream, whole */
    long blocks_read;      /* block records found whole */
    size_t trailing_bytes; /* bytes after the last record (0 unless complete) */
} zub_decode_info;

enum {
    ZUB_OK = 0,
    ZUB_BAD_ARGUMENT,  /* a NULL pointer, a size or setting out of range, a stride too small */
    ZUB_BAD_HEADER,    /* the 6 header bytes are not those of a stream this library reads */
    ZUB_SHORT_STREAM,  /* fewer than 6 bytes */
    ZUB_NO_ROOM        /* the stream does not fit the capacity given, or the call could not
                          get its working memory (about 130 KB a band in flight) */
};

/* Reads and checks the header: x 2 to 8, y 2, 4, 8 or 16, W and H 0 to 2048 and multiples of x.
   ZUB_SHORT_STREAM under 6 bytes, ZUB_BAD_HEADER when a field is out of range. */
int zub_read_header(const void* stream, size_t size, zub_header* header);

/* The most bytes a stream of a width x height picture coded at x = block_size, y = colours can take:
   6 + (W / x) * (H / x) * (P + 3 * min(y, x * x)), W and H the coded sizes; 0 for arguments out of
   range (width and height 0 to 2048). */
size_t zub_stream_size_max(int width, int height, int block_size, int colours);

/* Codes the picture (width and height 1 to 2048) into stream, exactly as the zub program codes a TGA
   file of the same pixels; *size is set to the stream's length. ZUB_NO_ROOM when capacity is too small
   (zub_stream_size_max is always enough): *size is then 0, and nothing is written past capacity. */
int zub_encode(const zub_picture* picture, int block_size, int colours, int threads, void* stream,
               size_t capacity, size_t* size);

/* Decodes the stream into picture, whose width and height must be the header's W and H (pixels may
   be NULL when either is 0), exactly as the unzub program paints it. A stream that ends early is
   decoded all the same and returns ZUB_OK: info (which may be NULL) tells how much was there. Under 6
   bytes: ZUB_SHORT_STREAM, nothing painted, info zeroed. */
int zub_decode(const void* stream, size_t size, const zub_picture* picture, int threads,
               zub_decode_info* info);

/* A short English text for a status. */
const char* zub_status_text(int status);

/* The project's version, "1.10" for instance. */
const char* zub_version(void);

#ifdef __cplusplus
}
#endif

#endif /* ZUB_H */
