// Index packing for every block size 2 to 8 and bit count 1 to 4, on indices and pattern bytes taken
// from the input in turn (repeated when it is short). Packed indices must stand at the bit positions
// of formats/pattern.h, the unused bits of the last byte zero and every byte around the pattern and
// past the indices untouched; unpacking must give the indices back and K, the largest plus one. Pattern
// bytes from the input, as unzub meets them in a stream, may have any unused bits: unpacking must read
// each index from its own bits only and no byte past the pattern.
#include <cstdio>
#include <cstring>
#include <vector>

#include "formats/limits.h"
#include "formats/pattern.h"
#include "fuzz/fuzz_checks.h"

namespace zub_fuzz {

namespace {

constexpr int guard_bytes = 8;

// Index i of a pattern read bit by bit: bit j of it is bit position i * bits + j.
int index_at(const std::uint8_t* pattern, int bits, int i) {
    int value = 0;
    for (int bit = 0; bit < bits; ++bit) {
        const int position = i * bits + bit;
        value |= ((pattern[position / 8] >> (position % 8)) & 1) << bit;
    }
    return value;
}

// A heap block of exactly bytes bytes, one for each pattern size, made once: the sanitizers see any
// access past it.
std::uint8_t* exact_block(int bytes) {
    static std::vector<std::uint8_t> blocks[zub::pattern_bytes_max + 1];
    std::vector<std::uint8_t>& block = blocks[bytes];
    if (block.empty()) block.resize(static_cast<std::size_t>(bytes));
    return block.data();
}

int fail(int x, int bits, const char* what, int where) {
    std::fprintf(stderr, "pattern, x=%d bits=%d: %s %d\n", x, bits, what, where);
    return 1;
}

// Unpacks and compares with want; out is filled with guard past the x * x indices.
int check_unpacked(int x, int bits, const std::uint8_t* pattern, const std::uint8_t* want, std::uint8_t guard) {
    const int n = x * x;
    std::uint8_t out[zub::block_pixels_max + guard_bytes];
    std::memset(out, guard, sizeof out);
    int colours = -1;
    zub::unpack_pattern(x, bits, pattern, out, colours);
    int largest = 0;
    for (int i = 0; i < n; ++i) {
        if (out[i] != want[i]) return fail(x, bits, "unpacked index differs at pixel", i);
        if (want[i] > largest) largest = want[i];
    }
    for (int i = n; i < static_cast<int>(sizeof out); ++i) {
        if (out[i] != guard) return fail(x, bits, "unpacking wrote past the indices, at", i);
    }
    if (colours != largest + 1) return fail(x, bits, "K is wrong:", colours);
    return 0;
}

int check_packing(int x, int bits, const std::uint8_t* indices, std::uint8_t guard) {
    const int n = x * x;
    const int bytes = (n * bits + 7) / 8;
    std::uint8_t buffer[guard_bytes + zub::pattern_bytes_max + guard_bytes];
    std::memset(buffer, guard, sizeof buffer);
    std::uint8_t* pattern = buffer + guard_bytes;
    std::memset(pattern, 0, static_cast<std::size_t>(bytes));  // as the caller must
    std::uint8_t working[zub::block_pixels_max + guard_bytes];
    std::memset(working, guard, sizeof working);
    std::memcpy(working, indices, static_cast<std::size_t>(n));

    zub::calc_pattern(n, bits, working, pattern);

    for (int i = 0; i < static_cast<int>(sizeof buffer); ++i) {
        if (i >= guard_bytes && i < guard_bytes + bytes) continue;
        if (buffer[i] != guard) return fail(x, bits, "packing wrote outside the pattern, at byte", i - guard_bytes);
    }
    for (int i = n; i < static_cast<int>(sizeof working); ++i) {
        if (working[i] != guard) return fail(x, bits, "packing wrote past the indices, at", i);
    }
    // Bit by bit: each index at its positions, and every bit past the last index zero.
    std::uint8_t expected[zub::pattern_bytes_max] = {};
    for (int i = 0; i < n; ++i) {
        for (int bit = 0; bit < bits; ++bit) {
            const int position = i * bits + bit;
            if ((indices[i] >> bit & 1) != 0) expected[position / 8] = static_cast<std::uint8_t>(expected[position / 8] | 1 << (position % 8));
        }
    }
    for (int i = 0; i < bytes; ++i) {
        if (pattern[i] != expected[i]) return fail(x, bits, "packed byte differs:", i);
    }
    // Once more into exactly the pattern's bytes, where the sanitizers also see a write past them
    // that leaves a guard as it was (an OR of zero).
    std::uint8_t* exact = exact_block(bytes);
    std::memset(exact, 0, static_cast<std::size_t>(bytes));
    std::memcpy(working, indices, static_cast<std::size_t>(n));
    zub::calc_pattern(n, bits, working, exact);
    if (std::memcmp(exact, expected, static_cast<std::size_t>(bytes)) != 0) return fail(x, bits, "packed into exactly its bytes, a byte differs", 0);
    // Unpacked from the pattern with the guard bytes behind it, which must make no difference.
    return check_unpacked(x, bits, pattern, indices, guard);
}

}  // namespace

int check_pattern(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t cursor = 0;
    auto next = [&] { return data[cursor++ % size]; };
    for (int x = zub::block_size_min; x <= zub::block_size_max; ++x) {
        for (int bits = 1; bits <= 4; ++bits) {
            const int n = x * x;
            const int bytes = (n * bits + 7) / 8;

            std::uint8_t indices[zub::block_pixels_max];
            for (int i = 0; i < n; ++i) indices[i] = static_cast<std::uint8_t>(next() & ((1 << bits) - 1));
            for (const std::uint8_t guard : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
                if (check_packing(x, bits, indices, guard) != 0) return 1;
            }

            // In exactly the pattern's bytes, so that the sanitizers see any read past them.
            std::uint8_t* stream_pattern = exact_block(bytes);
            for (int i = 0; i < bytes; ++i) stream_pattern[i] = next();
            std::uint8_t want[zub::block_pixels_max];
            for (int i = 0; i < n; ++i) want[i] = static_cast<std::uint8_t>(index_at(stream_pattern, bits, i));
            if (check_unpacked(x, bits, stream_pattern, want, 0xEE) != 0) return 1;
        }
    }
    return 0;
}

}  // namespace zub_fuzz
