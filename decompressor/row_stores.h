#pragma once
// How a painter with byte shuffles stores one block row of x pixels, given its bytes 0-15 (low)
// and 16-31 (high, unused for rows of up to 16 bytes): 16 bytes at a time, the last 8 of a row of
// 24 bytes as 8 (store_span). A loose store reaches past the row's 3x bytes, into the blocks to
// its right, painted later; an exact one (the band's last blocks) stores the row's bytes only.
// Included by each painter inside its build for its instruction set (SSE2 stores only), and kept
// to that file (an unnamed namespace): the builds must not share one copy.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "formats/rgb_value.h"

namespace zub {
namespace {

template <int x, bool exact>
inline void store_row(std::uint8_t* out, __m128i low, __m128i high) {
    constexpr int row = x * bytes_per_pixel;
    alignas(16) std::uint8_t colours[16];
    if constexpr (row <= 16) {
        if constexpr (exact) {
            _mm_store_si128(reinterpret_cast<__m128i*>(colours), low);
            std::memcpy(out, colours, row);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
        }
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
        if constexpr (row == 24) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), high);
        } else if constexpr (exact) {
            _mm_store_si128(reinterpret_cast<__m128i*>(colours), high);
            std::memcpy(out + 16, colours, row - 16);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), high);
        }
    }
}

}  // namespace
}  // namespace zub
