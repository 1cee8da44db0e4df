#pragma once
// The bytes of one block record where a band's records are stored: how long a record of K colours
// is, where the next one starts, and K itself, read from the pattern.
#include <bit>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "formats/rgb_value.h"
#include "formats/zub_stream.h"

namespace zub {

template <int x, int bits>
constexpr int pattern_size() {
    return (x * x * bits + 7) / 8;
}

// Bit 0 of every index in a 64-bit word.
template <int bits>
constexpr std::uint64_t lowest_bits() {
    std::uint64_t word = 0;
    for (int p = 0; p + bits <= 64; p += bits) word |= std::uint64_t{1} << p;
    return word;
}

// The indices of a pattern, 64 bits at a time (48 for 3-bit indices, so that every word starts at a
// byte), with the bits of the last word past the block's indices cleared. The eight bytes of the
// last word may reach past the pattern, into the record's colours or the room after them.
template <int x, int bits, typename take_word>
void for_each_index_word(const std::uint8_t* pattern, take_word take) {
    constexpr int n = x * x;
    constexpr int per_word = bits == 3 ? 16 : 64 / bits;
    for (int first = 0; first < n; first += per_word) {
        const int indices = n - first < per_word ? n - first : per_word;
        std::uint64_t word;
        std::memcpy(&word, pattern + first * bits / 8, sizeof word);
        if (indices * bits < 64) word &= (std::uint64_t{1} << (indices * bits)) - 1;
        take(word);
    }
}

// K of a pattern of 2-bit indices, without the descent's steps that wait on one another: some
// index is 1 or more (the word is not zero), some is 2 or more (a top bit is set), some is 3 (a top
// bit and the bit below it): K is one plus how many of the three hold. The reading thread waits for
// K record after record, so its latency is what counts.
template <int x>
int colours_of_two_bit(const std::uint8_t* pattern) {
    constexpr std::uint64_t top_bits = lowest_bits<2>() << 1;
    std::uint64_t any = 0;
    std::uint64_t high = 0;
    std::uint64_t three = 0;
    for_each_index_word<x, 2>(pattern, [&](std::uint64_t word) {
        any |= word;
        high |= word & top_bits;
        three |= (word >> 1) & word & lowest_bits<2>();
    });
    return 1 + static_cast<int>(any != 0) + static_cast<int>(high != 0) + static_cast<int>(three != 0);
}

// Whether a pattern of a 4 x 4 block of 2-bit indices has K colours, for K of 4 (some index is 3,
// the three of colours_of_two_bit) or 1 (every index is 0): the test of one word, for a loop that
// knows the K it looks for and need not work K out.
template <int colours>
bool has_colours_four_two(const std::uint8_t* pattern) {
    static_assert(colours == 4 || colours == 1, "K of 4 or 1 is tested");
    std::uint32_t word;
    std::memcpy(&word, pattern, sizeof word);
    if constexpr (colours == 4) {
        return (word & (word >> 1) & static_cast<std::uint32_t>(lowest_bits<2>())) != 0;
    } else {
        return word == 0;
    }
}

#ifdef __SSE2__
// The largest of the 16 bytes of a register, by halving it four times.
inline int largest_byte_of(__m128i bytes) {
    bytes = _mm_max_epu8(bytes, _mm_srli_si128(bytes, 8));
    bytes = _mm_max_epu8(bytes, _mm_srli_si128(bytes, 4));
    bytes = _mm_max_epu8(bytes, _mm_srli_si128(bytes, 2));
    bytes = _mm_max_epu8(bytes, _mm_srli_si128(bytes, 1));
    return _mm_cvtsi128_si32(bytes) & 0xFF;
}

// K of a pattern of 4-bit indices with the baseline vector instructions of x86-64: the pattern's
// bytes (16 or 32 of them loaded, those past the pattern and the unused last nibble masked off)
// split into their two nibbles, and the largest nibble found by halving the register four times.
// The reading thread waits for K record after record; this is about a third of the wait of the
// descent bit by bit.
template <int x>
int colours_of_four_bit(const std::uint8_t* pattern) {
    constexpr int n = x * x;
    constexpr int bytes = (n + 1) / 2;
    constexpr auto keep = [](int i) { return i < n / 2 ? 0xFF : i < bytes ? 0x0F : 0; };
    const __m128i low_nibbles = _mm_set1_epi8(0x0F);
    const auto mask = [&](int first) {
        return _mm_setr_epi8(static_cast<char>(keep(first)), static_cast<char>(keep(first + 1)), static_cast<char>(keep(first + 2)),
                             static_cast<char>(keep(first + 3)), static_cast<char>(keep(first + 4)), static_cast<char>(keep(first + 5)),
                             static_cast<char>(keep(first + 6)), static_cast<char>(keep(first + 7)), static_cast<char>(keep(first + 8)),
                             static_cast<char>(keep(first + 9)), static_cast<char>(keep(first + 10)), static_cast<char>(keep(first + 11)),
                             static_cast<char>(keep(first + 12)), static_cast<char>(keep(first + 13)), static_cast<char>(keep(first + 14)),
                             static_cast<char>(keep(first + 15)));
    };
    const auto largest_nibbles = [&](int first) {
        const __m128i word = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + first)), mask(first));
        return _mm_max_epu8(_mm_and_si128(word, low_nibbles), _mm_and_si128(_mm_srli_epi16(word, 4), low_nibbles));
    };
    __m128i largest = largest_nibbles(0);
    if constexpr (bytes > 16) largest = _mm_max_epu8(largest, largest_nibbles(16));
    return largest_byte_of(largest) + 1;
}
#endif

// K of a pattern of 1-bit indices, for a loop that must not branch on it: two when any index is set.
template <int x>
int colours_of_one_bit(const std::uint8_t* pattern) {
    std::uint64_t any = 0;
    for_each_index_word<x, 1>(pattern, [&](std::uint64_t word) { any |= word; });
    return 1 + static_cast<int>(any != 0);
}

// K of a pattern: the largest index plus one. Bits of the last byte past the block's indices are
// not counted: a damaged stream need not keep them zero. The largest index of a word is found from
// its top bit down: the indices with the top bit set, if any, and of those the ones with the next
// bit set, and so on. Its length decides where the next record starts, so the reading thread waits
// for it record after record. Written out, not by for_each_index_word: the compiler then branches
// on K of 1-bit patterns, and a reader that only reads runs ahead on the length it predicts (on a
// photograph that is faster than waiting for K).
template <int x, int bits>
int colours_of(const std::uint8_t* pattern) {
    static_assert(std::endian::native == std::endian::little, "the pattern is read as little-endian words");
    if constexpr (bits == 2) {
        return colours_of_two_bit<x>(pattern);
#ifdef __SSE2__
    } else if constexpr (bits == 4) {
        return colours_of_four_bit<x>(pattern);
#endif
    } else {
        constexpr int n = x * x;
        constexpr int per_word = bits == 3 ? 16 : 64 / bits;
        constexpr std::uint64_t low = lowest_bits<bits>();
        constexpr std::uint64_t index_mask = (1u << bits) - 1;
        unsigned largest = 0;
        for (int first = 0; first < n; first += per_word) {
            const int indices = n - first < per_word ? n - first : per_word;
            std::uint64_t word;
            std::memcpy(&word, pattern + first * bits / 8, sizeof word);
            if (indices * bits < 64) word &= (std::uint64_t{1} << (indices * bits)) - 1;
            std::uint64_t candidates = low * index_mask;  // every index of the word, whole
            unsigned here = 0;
            for (int b = bits - 1; b >= 0; --b) {
                const std::uint64_t with_bit = word & candidates & (low << b);
                const bool any = with_bit != 0;
                here |= static_cast<unsigned>(any) << b;
                candidates = any ? (with_bit >> b) * index_mask : candidates;
            }
            largest = here > largest ? here : largest;
        }
        return static_cast<int>(largest) + 1;
    }
}

template <int x, int bits>
constexpr int bytes_of(int colours) {
    return pattern_size<x, bits>() + colours * bytes_per_pixel;
}

// Where the record after the one at `in`, of K colours, starts. In a block of at least twice as
// many pixels as its indices have values, neighbouring blocks mostly have all the colours they may
// have, or one in a flat stretch: the step is then a branch on K being the guess, K of the record
// before, and the processor runs ahead on the length it predicts, looking for the next record's K
// before this one's is known. Elsewhere K changes from block to block, a guess costs more than it
// saves, and the step waits on K (1-bit indices are left to the compiler, which branches on them).
template <int x, int bits>
inline __attribute__((always_inline)) const std::uint8_t* next_record(const std::uint8_t* in, int colours, int& guess) {
    if constexpr (bits >= 2 && x * x >= 2 << bits) {
        if (__builtin_expect(colours == guess, 1)) return in + bytes_of<x, bits>(guess);
        guess = colours;
    }
    return in + bytes_of<x, bits>(colours);
}

// A record at a fixed stride: the pattern, room for 16 colours, and K in the last byte.
template <int x, int bits>
constexpr int stride_of() {
    return pattern_size<x, bits>() + colours_max * bytes_per_pixel + 1;
}


}  // namespace zub
