#pragma once
// Limits shared by both file formats and both programs.

namespace zub {

inline constexpr int block_size_min = 2;       // smallest x
inline constexpr int block_size_max = 8;       // largest x: blocks are at most 8 by 8
inline constexpr int block_pixels_max = 64;    // block_size_max squared
inline constexpr int colours_max = 16;         // largest y, and so the largest block palette
inline constexpr int pattern_bytes_max = 32;   // 64 indices of 4 bits
inline constexpr int image_side_max = 2048;    // widest and highest picture zub takes
inline constexpr int tga_header_size = 18;
inline constexpr int stream_header_size = 6;
inline constexpr int tga_pixel_depth = 24;     // bits a pixel of the subset
inline constexpr int bytes_per_pixel = 3;

}  // namespace zub
