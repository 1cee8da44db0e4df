/*
 * Converts between the fixtures' pictures, which run from the bottom row up in B, G, R order, and
 * memory in a chosen layout, and makes the test images. Writing and reading back share the same
 * offset and component helpers, so a layout is interpreted in one place for both directions.
 * Padding is filled before a call and can be checked afterwards, which shows whether the bytes
 * between rows were touched.
 */
#include "tests/api/memory_picture.h"

#include <random>
#include <stdexcept>

namespace zub_test {

const std::vector<memory_layout> all_layouts = {
    {0, 0}, {ZUB_RGB, 0}, {ZUB_TOP_DOWN, 0}, {ZUB_RGB | ZUB_TOP_DOWN, 0},
    {0, 5}, {ZUB_RGB, 1}, {ZUB_TOP_DOWN, 3}, {ZUB_RGB | ZUB_TOP_DOWN, 7},
};

std::string describe(const memory_layout& layout) {
    std::string text = (layout.flags & ZUB_RGB) != 0 ? "RGB" : "BGR";
    text += (layout.flags & ZUB_TOP_DOWN) != 0 ? " top-down" : " bottom-up";
    return text + " padding " + std::to_string(layout.padding);
}

namespace {

// Where the pixel of row (counted from the bottom) and column lies, and which byte of it holds
// component c of the B, G, R triple.
std::size_t pixel_offset(const memory_picture& memory, int row, int column) {
    // With height 4 and top-down rows, row 0, the bottom one, is stored as row 3.
    const int stored = (memory.layout.flags & ZUB_TOP_DOWN) != 0 ? memory.height - 1 - row : row;
    return static_cast<std::size_t>(stored) * memory.stride() + static_cast<std::size_t>(column) * 3;
}

std::size_t component_at(const memory_picture& memory, int c) {
    // Swapping by 2 - c is its own inverse, so the same mapping serves both writing and reading.
    return (memory.layout.flags & ZUB_RGB) != 0 ? static_cast<std::size_t>(2 - c) : static_cast<std::size_t>(c);
}

bool in_padding(const memory_picture& memory, std::size_t offset) {
    // With width 7 and padding 5 the stride is 26, and offsets 21 to 25 of each row are padding. A
    // stride of 0 leaves no bytes to ask about, so the callers' loops never reach this division.
    return offset % memory.stride() >= static_cast<std::size_t>(memory.width) * 3;
}

}  // namespace

memory_picture blank_memory(int width, int height, const memory_layout& layout, std::uint8_t filler) {
    memory_picture memory{width, height, layout, {}};
    // A side of 0 can leave this empty, and view() then hands out a null pointer.
    memory.bytes.assign(memory.stride() * static_cast<std::size_t>(height), filler);
    return memory;
}

memory_picture to_memory(const picture& image, const memory_layout& layout) {
    memory_picture memory = blank_memory(image.width, image.height, layout, 0);
    for (std::size_t i = 0; i < memory.bytes.size(); ++i) {
        // The value changes with the offset: byte 21 becomes 0x4B, the low byte of 0x5A ^ 273.
        if (in_padding(memory, i)) memory.bytes[i] = static_cast<std::uint8_t>(0x5A ^ (i * 13));
    }
    for (int row = 0; row < image.height; ++row) {
        for (int column = 0; column < image.width; ++column) {
            const std::size_t at = pixel_offset(memory, row, column);
            for (int c = 0; c < 3; ++c) memory.bytes[at + component_at(memory, c)] = image.at(row, column).component[c];
        }
    }
    return memory;
}

picture from_memory(const memory_picture& memory) {
    picture image{memory.width, memory.height, {}};
    for (int row = 0; row < memory.height; ++row) {
        for (int column = 0; column < memory.width; ++column) {
            const std::size_t at = pixel_offset(memory, row, column);
            zub::rgb_value pixel{};
            for (int c = 0; c < 3; ++c) pixel.component[c] = memory.bytes[at + component_at(memory, c)];
            image.pixels.push_back(pixel);
        }
    }
    return image;
}

// A write that happens to store the filler value goes unnoticed; a layout without padding passes
// trivially.
bool padding_holds(const memory_picture& memory, std::uint8_t filler) {
    for (std::size_t i = 0; i < memory.bytes.size(); ++i) {
        if (in_padding(memory, i) && memory.bytes[i] != filler) return false;
    }
    return true;
}

picture tga_picture(const std::vector<std::uint8_t>& file) {
    if (file.size() < 18 || file[2] != 2 || file[16] != 24 || file[17] != 0) throw std::runtime_error("not a TGA file unzub writes");
    picture image{file[12] | file[13] << 8, file[14] | file[15] << 8, {}};
    const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    // The exact size is required before any pixel is read, which keeps the indices below in
    // bounds.
    if (file.size() != 18 + 3 * pixels) throw std::runtime_error("TGA file of the wrong size");
    for (std::size_t i = 0; i < pixels; ++i) image.pixels.push_back({{file[18 + 3 * i], file[19 + 3 * i], file[20 + 3 * i]}});
    return image;
}

picture noisy_picture(int width, int height, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> noise(-24, 24);
    picture image{width, height, {}};
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const int base[3] = {column * 5 + row, row * 3 + 40, (column + row) * 2 + 90};
            zub::rgb_value pixel{};
            // Sums outside a byte wrap instead of clamping: 300 becomes 44 and -10 becomes 246, so
            // sharp jumps occur too.
            for (int c = 0; c < 3; ++c) pixel.component[c] = static_cast<std::uint8_t>((base[c] + noise(generator)) & 0xFF);
            image.pixels.push_back(pixel);
        }
    }
    return image;
}

picture distinct_picture(int width, int height) {
    picture image{width, height, {}};
    // The pixel's index is spread over the three components, so colours stay distinct up to 2^24
    // pixels; index 65537 gives 1, 0, 0x76.
    for (int i = 0; i < width * height; ++i) {
        image.pixels.push_back({{static_cast<std::uint8_t>(i & 0xFF), static_cast<std::uint8_t>((i >> 8) & 0xFF),
                                static_cast<std::uint8_t>((i >> 16) ^ 0x77)}});
    }
    return image;
}

}  // namespace zub_test
