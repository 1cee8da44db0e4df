/* include/zub.h compiled as C99 on its own, every warning an error: the interface must stay C, and
   the header must bring what it uses (size_t, NULL). Compiled only, never run. */
#include "zub.h"

typedef char header_size_is_six[ZUB_HEADER_SIZE == 6 ? 1 : -1];
typedef char limits_in_order[ZUB_BLOCK_SIZE_MIN < ZUB_BLOCK_SIZE_MAX && ZUB_SIDE_MAX > 0 && ZUB_THREADS_MAX > 0 ? 1 : -1];
typedef char interface_version_one[ZUB_INTERFACE_VERSION == 1 ? 1 : -1];

int zub_header_check(void);

int zub_header_check(void) {
    unsigned char stream[ZUB_HEADER_SIZE] = {0};
    unsigned char pixels[3] = {0};
    zub_header header = {0, 0, 0, 0};
    zub_picture picture = {NULL, 1, 1, 3, ZUB_RGB | ZUB_TOP_DOWN};
    zub_decode_info info = {0, 0, 0};
    size_t size = zub_stream_size_max(1, 1, ZUB_BLOCK_SIZE_MIN, 2);
    int status = zub_read_header(stream, sizeof stream, &header);
    picture.pixels = pixels;
    status += zub_encode(&picture, 2, 2, 1, stream, sizeof stream, &size);
    status += zub_decode(stream, size, &picture, 0, &info);
    if (zub_status_text(status) == NULL || zub_version() == NULL) return ZUB_BAD_ARGUMENT;
    return status == ZUB_OK && info.complete == 1 && info.blocks_read == 0 && info.trailing_bytes == 0 ? ZUB_OK : ZUB_NO_ROOM;
}
