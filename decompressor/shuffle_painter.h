#pragma once
// Painting a band's records with byte shuffles: a block row's pixels in a few vector instructions.
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define ZUB_BYTE_SHUFFLES 1  // the shuffle painter is built
#endif

namespace zub {

// True when the processor has the byte shuffle (SSSE3) that paint_band_by_shuffles needs.
bool byte_shuffles_supported();

#ifdef ZUB_BYTE_SHUFFLES
// As paint_band_records, for one block size and index width; fixed_stride as band_storage says.
// Only where byte_shuffles_supported().
const std::uint8_t* paint_band_by_shuffles(int x, int bits, bool fixed_stride, const std::uint8_t* records, int width,
                                           std::uint8_t* rows);
#endif

}  // namespace zub
