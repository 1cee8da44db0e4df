#include "formats/byte_source.h"

#include <cerrno>

namespace zub {

std::size_t read_available(byte_source& source, std::uint8_t* bytes, std::size_t count) {
    if (source.ended || source.error != 0 || count == 0) return 0;
    // With elements of one byte, fread stores exactly the bytes it got, in order, and nothing past them.
    errno = 0;
    const std::size_t got = std::fread(bytes, 1, count, source.file);
    if (got < count) {
        if (std::ferror(source.file)) {
            source.error = errno != 0 ? errno : EIO;
        } else {
            source.ended = true;
        }
    }
    return got;
}

}  // namespace zub
