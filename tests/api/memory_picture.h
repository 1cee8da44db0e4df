#pragma once
// Pictures in the caller's memory as include/zub.h describes them (rows at a stride, from the bottom
// or the top, B, G, R or R, G, B), made from and turned back into the test fixtures' pictures.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/tga_fixture.h"
#include "zub.h"

namespace zub_test {

struct memory_layout {
    unsigned flags = 0;       // ZUB_RGB, ZUB_TOP_DOWN
    std::size_t padding = 0;  // bytes after each row's pixels
};

// Every flag combination, each with and without bytes between the rows.
extern const std::vector<memory_layout> all_layouts;

std::string describe(const memory_layout& layout);

struct memory_picture {
    int width = 0;
    int height = 0;
    memory_layout layout;
    std::vector<std::uint8_t> bytes;

    std::size_t stride() const { return static_cast<std::size_t>(width) * 3 + layout.padding; }
    zub_picture view() { return {bytes.empty() ? nullptr : bytes.data(), width, height, stride(), layout.flags}; }
};

// The picture laid out in memory; the bytes between rows hold a pattern of their own, so that a coder
// that read them would code other bytes.
memory_picture to_memory(const picture& image, const memory_layout& layout);

// Memory for a width x height picture with every byte, pixels and padding, set to filler.
memory_picture blank_memory(int width, int height, const memory_layout& layout, std::uint8_t filler);

// The pixels back in the fixtures' order (rows from the bottom, B, G, R).
picture from_memory(const memory_picture& memory);

// True when no byte between the rows differs from filler.
bool padding_holds(const memory_picture& memory, std::uint8_t filler);

// The picture of a 24-bit uncompressed TGA file with descriptor 0, as unzub writes them.
picture tga_picture(const std::vector<std::uint8_t>& file);

// Pixels that vary smoothly, with noise on top: blocks of many colours that do not all merge alike.
picture noisy_picture(int width, int height, unsigned seed);

// Every pixel a colour of its own.
picture distinct_picture(int width, int height);

}  // namespace zub_test
