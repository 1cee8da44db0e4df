#pragma once
// Reading a ZUB stream, which may end anywhere: a compression stopped by a key press leaves fewer
// block records than its header implies, and nothing in the stream marks it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace zub {

// Block records are a few bytes each, so the source reads the file in large pieces of its own and
// hands records out from memory.
constexpr std::size_t byte_source_buffer_size = 1 << 16;

struct byte_source {
    std::FILE* file = nullptr;  // nullptr for a stream in memory
    bool ended = false;   // the end of the file has been met and every byte before it handed out
    int error = 0;        // errno of a read that failed (not the end), 0 while all is well
    // What has been read from the file and not yet handed out: buffer[next .. filled).
    std::size_t next = 0;
    std::size_t filled = 0;
    bool file_ended = false;  // the file has nothing more; what is buffered is all there is
    int file_error = 0;       // a failed read, reported once the bytes before it are handed out
    const std::uint8_t* memory = nullptr;  // a stream in memory: handed out from there, not buffer
    std::uint8_t buffer[byte_source_buffer_size] = {};
};

// A source over size bytes in memory, which stay the caller's and are not copied.
void start_memory_source(byte_source& source, const std::uint8_t* bytes, std::size_t size);

// Where the buffered bytes are: buffer[next .. filled) of the file, or of the memory.
inline const std::uint8_t* source_bytes(const byte_source& source) {
    return source.memory != nullptr ? source.memory : source.buffer;
}

// Reads up to count bytes into bytes and returns how many came. Only the bytes found are stored: the
// rest of the destination keeps what it held, and once the end has been met (or a read has failed)
// every later read stores nothing.
std::size_t read_available(byte_source& source, std::uint8_t* bytes, std::size_t count);

// The same, inline for the common case of bytes already in the buffer.
inline std::size_t read_buffered(byte_source& source, std::uint8_t* bytes, std::size_t count) {
    if (count <= source.filled - source.next && source.error == 0 && !source.ended) {
        std::memcpy(bytes, source_bytes(source) + source.next, count);
        source.next += count;
        return count;
    }
    return read_available(source, bytes, count);
}

}  // namespace zub
