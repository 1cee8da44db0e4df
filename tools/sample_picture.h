#pragma once
// The built-in sample picture: smooth gradients, hard edges, fine detail and a little noise, so
// that a run shows what the codec does to each of them.
#include <cstdint>
#include <vector>

namespace zub_tools {

// The pixels of a width x height sample: rows from the bottom, blue, green, red, as a TGA file
// stores them.
std::vector<std::uint8_t> sample_pixels(int width, int height);

}  // namespace zub_tools
