#pragma once
// Reading a ZUB stream, which may end anywhere: a compression stopped by a key press leaves fewer
// block records than its header implies, and nothing in the stream marks it.
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace zub {

struct byte_source {
    std::FILE* file;
    bool ended = false;   // the end of the file has been met
    int error = 0;        // errno of a read that failed (not the end), 0 while all is well
};

// Reads up to count bytes into bytes and returns how many came. Only the bytes found are stored: the
// rest of the destination keeps what it held, and once the end has been met (or a read has failed)
// every later read stores nothing.
std::size_t read_available(byte_source& source, std::uint8_t* bytes, std::size_t count);

}  // namespace zub
