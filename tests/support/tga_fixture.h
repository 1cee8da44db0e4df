#pragma once
// Small pictures and scratch folders for the tests.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/rgb_value.h"

namespace zub_test {

// A picture in file row order: pixels[row * width + column].
struct picture {
    int width = 0;
    int height = 0;
    std::vector<zub::rgb_value> pixels;
    const zub::rgb_value& at(int row, int column) const { return pixels[static_cast<std::size_t>(row * width + column)]; }
};

// Every header field a test may set, and the ID field and colour map behind the header (filled with
// bytes that would pass for pixels, so a reader that fails to pass over them shows).
struct tga_layout {
    int width = 0;
    int height = 0;
    std::uint8_t type = 2;
    std::uint8_t descriptor = 0;
    int depth = 24;
    int id_length = 0;
    std::uint8_t map_type = 0;
    int map_first = 0;  // says nothing about the bytes stored
    int map_length = 0;
    std::uint8_t map_bits = 0;
};

// The header, ID field and colour map of the layout, then data as it is.
std::vector<std::uint8_t> tga_file_bytes(const tga_layout& file, const std::vector<std::uint8_t>& data);

// The bytes of an uncompressed 24-bit TGA of the picture; header fields may be overridden.
struct tga_options {
    int width_field = -1;   // -1: the picture's own
    int height_field = -1;
    int depth = 24;
    int descriptor = 0;
};
std::vector<std::uint8_t> tga_bytes(const picture& image, const tga_options& options = {});

// Each pixel drawn from the first `levels` colours of a fixed table, from a seeded generator.
picture random_picture(int width, int height, int levels, unsigned seed);

std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// The files and folders under folder, as paths relative to it, sorted.
std::vector<std::string> folder_contents(const std::filesystem::path& folder);

// A fresh folder, removed with everything in it when the value goes away; in the system's folder
// for temporary files unless given another parent.
struct scratch_folder {
    scratch_folder();
    explicit scratch_folder(const std::filesystem::path& parent);
    ~scratch_folder();
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;
    std::filesystem::path path;
};

}  // namespace zub_test
