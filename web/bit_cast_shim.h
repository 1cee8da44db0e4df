#pragma once
// Forced into every file of the WebAssembly build: the C++ library that comes with this emscripten
// lacks std::bit_cast, which the compiler itself provides.
#include <bit>

#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
    return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
