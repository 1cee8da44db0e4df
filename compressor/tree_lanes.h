#pragma once
// What the trees of find_colors_few.cpp and find_colors_many.cpp share: whether this build has their
// wide form, the key that stands above every other, and the registers' lanes.

#include <cstdint>

// The wide build (32-byte registers, chosen at run time) where the compiler can make it, unless
// the build leaves it out (-DZUB_WIDE_LANES=OFF), as for processors without AVX2.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) && !defined(ZUB_NO_WIDE_LANES)
#define ZUB_WIDE_TREES 1
#else
#define ZUB_WIDE_TREES 0
#endif

namespace zub {

// Above every key: the bit pattern of positive infinity. Keys raised by key_float_offset are the
// bit patterns of positive normal floats, for the narrow builds, which have no minimum of 32-bit
// integers and compare them as floats.
constexpr std::int32_t largest_key = 0x7F800000;
constexpr std::uint32_t key_float_offset = 1u << 23;

// Sets every lane of v (a register of four or eight lanes that order with <) to its smallest lane.
// Inlined into each build, so that its registers are that build's; taken by reference, since a
// register passed or returned by value would cross between builds.
template <int count, typename lanes>
inline __attribute__((always_inline)) void to_smallest_lane(lanes& v) {
    static_assert(count == 4 || count == 8);
    lanes other;
    if constexpr (count == 8) {
        other = __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
        v = v < other ? v : other;
        other = __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
        v = v < other ? v : other;
        other = __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
    } else {
        other = __builtin_shufflevector(v, v, 2, 3, 0, 1);
        v = v < other ? v : other;
        other = __builtin_shufflevector(v, v, 1, 0, 3, 2);
    }
    v = v < other ? v : other;
}

// The lane in every place of every register of four or eight 32-bit keys. On wide registers a
// group's 16-bit lanes are split within the halves of the register, which AVX2 interleaves at once:
// the first register of a group gets its lanes 0 - 3 and 8 - 11, the second 4 - 7 and 12 - 15.
template <typename vectors, int registers>
inline __attribute__((always_inline)) void lanes_of_registers(typename vectors::keys (&lane_of)[registers]) {
    constexpr int key_lane_count = vectors::key_count;
    for (int r = 0; r < registers; ++r) {
        for (int l = 0; l < key_lane_count; ++l) {
            lane_of[r][l] = key_lane_count == 4 ? 4 * r + l : 16 * (r / 2) + 4 * (r % 2) + (l < 4 ? l : l + 4);
        }
    }
}

// A row's 32-bit keys from its 16-bit halves: low holds the pair numbers, distance the distances
// above them, lane for lane; first and second get the keys of the group's lanes in the order
// lanes_of_registers gives (on wide registers within the halves, which AVX2 interleaves at once).
// Registers by reference, as for to_smallest_lane.
template <typename short_lanes>
inline __attribute__((always_inline)) void interleave_keys(const short_lanes& low, const short_lanes& distance, short_lanes& first,
                                                           short_lanes& second) {
    if constexpr (sizeof(short_lanes) == 16) {
        first = __builtin_shufflevector(low, distance, 0, 8, 1, 9, 2, 10, 3, 11);
        second = __builtin_shufflevector(low, distance, 4, 12, 5, 13, 6, 14, 7, 15);
    } else {
        static_assert(sizeof(short_lanes) == 32);
        first = __builtin_shufflevector(low, distance, 0, 16, 1, 17, 2, 18, 3, 19, 8, 24, 9, 25, 10, 26, 11, 27);
        second = __builtin_shufflevector(low, distance, 4, 20, 5, 21, 6, 22, 7, 23, 12, 28, 13, 29, 14, 30, 15, 31);
    }
}

}  // namespace zub
