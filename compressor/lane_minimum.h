#pragma once
// The smallest of a register's four or eight 32-bit lanes, for the trees of find_colors.

namespace zub {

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

}  // namespace zub
