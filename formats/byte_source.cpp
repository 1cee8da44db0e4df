#include "formats/byte_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace zub {

namespace {

// Refills the empty buffer; false when nothing more can come. A file with a descriptor is read with
// one read call, which returns what is there: a stream arriving through a pipe is decoded as it
// comes instead of in whole buffers. Other streams (in memory) go through fread.
bool refill(byte_source& source) {
    if (source.file_ended || source.file_error != 0) return false;
    source.next = 0;
    source.filled = 0;
    const int descriptor = fileno(source.file);
    if (descriptor >= 0) {
        ssize_t got;
        do {
            got = read(descriptor, source.buffer, sizeof source.buffer);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            source.file_error = errno != 0 ? errno : EIO;
        } else if (got == 0) {
            source.file_ended = true;
        } else {
            source.filled = static_cast<std::size_t>(got);
        }
        return source.filled > 0;
    }
    errno = 0;
    source.filled = std::fread(source.buffer, 1, sizeof source.buffer, source.file);
    if (source.filled < sizeof source.buffer) {
        if (std::ferror(source.file)) {
            source.file_error = errno != 0 ? errno : EIO;
        } else {
            source.file_ended = true;
        }
    }
    return source.filled > 0;
}

}  // namespace

void start_memory_source(byte_source& source, const std::uint8_t* bytes, std::size_t size) {
    source.file = nullptr;
    source.ended = false;
    source.error = 0;
    source.next = 0;
    source.filled = size;
    source.file_ended = true;  // nothing more than the memory holds
    source.file_error = 0;
    source.memory = bytes;
}

std::size_t read_available(byte_source& source, std::uint8_t* bytes, std::size_t count) {
    if (source.ended || source.error != 0 || count == 0) return 0;
    std::size_t got = 0;
    while (got < count) {
        if (source.next == source.filled && !refill(source)) {
            if (source.file_error != 0) {
                source.error = source.file_error;
            } else {
                source.ended = true;
            }
            break;
        }
        const std::size_t piece = std::min(count - got, source.filled - source.next);
        std::memcpy(bytes + got, source_bytes(source) + source.next, piece);
        source.next += piece;
        got += piece;
    }
    return got;
}

}  // namespace zub
