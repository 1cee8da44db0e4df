#pragma once
// Every multi-byte integer in both file formats is 16-bit little-endian.
#include <cstdint>

namespace zub {

inline std::uint16_t get_u16le(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline void put_u16le(std::uint8_t* bytes, std::uint16_t value) {
    bytes[0] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace zub
