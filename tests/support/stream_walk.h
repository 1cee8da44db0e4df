#pragma once
// A ZUB stream walked record by record, on a reading of the format of its own (bit by bit, no
// shared code with the codec), so that what the library reports of a stream can be checked.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zub_test {

struct stream_walk {
    bool has_header = false;  // 6 bytes or more
    int width = 0, height = 0, block_size = 0, colours = 0;  // the header's fields, W and H signed
    long blocks = 0;                       // records the header calls for (0 when it makes no sense)
    std::vector<std::size_t> record_ends;  // where each whole record ends, in stream order
    std::size_t end = 0;                   // where the last whole record ends (6 with none)

    long whole() const { return static_cast<long>(record_ends.size()); }
    bool complete() const { return has_header && whole() == blocks; }
};

// Index i of a pattern of b-bit indices: bit q of the pattern is bit q mod 8 of byte q div 8.
inline int pattern_index(const std::uint8_t* pattern, int i, int bits) {
    int value = 0;
    for (int k = 0; k < bits; ++k) {
        const int q = i * bits + k;
        value |= ((pattern[q / 8] >> (q % 8)) & 1) << k;
    }
    return value;
}

inline int index_bits(int colours) {
    for (int bits = 1; bits <= 4; ++bits) {
        if (colours == 1 << bits) return bits;
    }
    return 0;
}

// Each record is P pattern bytes, then 3 K colour bytes, K the largest of the x * x indices plus
// one; the walk stops at the first record not whole, or when the header's records are all there.
inline stream_walk walk_stream(const std::uint8_t* bytes, std::size_t size) {
    stream_walk walk;
    if (size < 6) return walk;
    walk.has_header = true;
    walk.width = static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
    walk.height = static_cast<std::int16_t>(bytes[2] | bytes[3] << 8);
    walk.block_size = bytes[4];
    walk.colours = bytes[5];
    walk.end = 6;
    const int x = walk.block_size;
    const int bits = index_bits(walk.colours);
    if (x < 2 || x > 8 || bits == 0 || walk.width < 0 || walk.height < 0) return walk;
    walk.blocks = static_cast<long>(walk.width / x) * (walk.height / x);
    const auto pattern_bytes = static_cast<std::size_t>((x * x * bits + 7) / 8);
    std::size_t at = 6;
    while (walk.whole() < walk.blocks && size - at >= pattern_bytes) {
        int largest = 0;
        for (int i = 0; i < x * x; ++i) {
            const int index = pattern_index(bytes + at, i, bits);
            largest = index > largest ? index : largest;
        }
        const std::size_t record = pattern_bytes + 3 * static_cast<std::size_t>(largest + 1);
        if (size - at < record) break;
        at += record;
        walk.record_ends.push_back(at);
    }
    walk.end = at;
    return walk;
}

}  // namespace zub_test
