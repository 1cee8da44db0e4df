/*
 * Turns small pictures into uncompressed TGA bytes and moves such bytes to and from disk. A
 * picture passes through tga_bytes, which settles the header fields, to tga_file_bytes, which lays
 * out header, filler and pixel data; write_file can then store the result in a scratch folder.
 * File and folder failures are thrown as exceptions, except during the folder's clean-up.
 */
#include "tests/support/tga_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace zub_test {

std::vector<std::uint8_t> tga_file_bytes(const tga_layout& file, const std::vector<std::uint8_t>& data) {
    // Bytes 8 to 11 are not set below and stay zero. The 16-bit fields go in low byte first: a
    // width of 300 becomes 44, then 1.
    std::vector<std::uint8_t> bytes(18, 0);
    bytes[0] = static_cast<std::uint8_t>(file.id_length);
    bytes[1] = file.map_type;
    bytes[2] = file.type;
    bytes[3] = static_cast<std::uint8_t>(file.map_first & 0xFF);
    bytes[4] = static_cast<std::uint8_t>((file.map_first >> 8) & 0xFF);
    bytes[5] = static_cast<std::uint8_t>(file.map_length & 0xFF);
    bytes[6] = static_cast<std::uint8_t>((file.map_length >> 8) & 0xFF);
    bytes[7] = file.map_bits;
    bytes[12] = static_cast<std::uint8_t>(file.width & 0xFF);
    bytes[13] = static_cast<std::uint8_t>((file.width >> 8) & 0xFF);
    bytes[14] = static_cast<std::uint8_t>(file.height & 0xFF);
    bytes[15] = static_cast<std::uint8_t>((file.height >> 8) & 0xFF);
    bytes[16] = static_cast<std::uint8_t>(file.depth);
    bytes[17] = file.descriptor;
    // Entries take whole bytes, so 4 entries of 15 bits need 4 * 2 = 8. With map type 0 no map is
    // stored, even if the header gives it a length.
    const int map_bytes = file.map_type != 0 ? file.map_length * ((file.map_bits + 7) / 8) : 0;
    for (int i = 0; i < file.id_length + map_bytes; ++i) bytes.push_back(static_cast<std::uint8_t>(0x41 + i * 7));
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

std::vector<std::uint8_t> tga_bytes(const picture& image, const tga_options& options) {
    tga_layout file;
    // An override changes the header alone; the data still holds all the picture's pixels, so a
    // test can make the two disagree.
    file.width = options.width_field >= 0 ? options.width_field : image.width;
    file.height = options.height_field >= 0 ? options.height_field : image.height;
    file.depth = options.depth;
    file.descriptor = static_cast<std::uint8_t>(options.descriptor);
    std::vector<std::uint8_t> data;
    for (const zub::rgb_value& pixel : image.pixels) data.insert(data.end(), std::begin(pixel.component), std::end(pixel.component));
    return tga_file_bytes(file, data);
}

picture random_picture(int width, int height, int levels, unsigned seed) {
    // Distinct bytes in every component, so a swap of components or pixels shows.
    std::mt19937 generator(seed);
    std::vector<zub::rgb_value> table;
    for (int i = 0; i < levels; ++i) {
        table.push_back({{static_cast<std::uint8_t>(i * 7 + 1), static_cast<std::uint8_t>(255 - i * 5),
                          static_cast<std::uint8_t>((i * 37 + 90) & 0xFF)}});
    }
    picture image{width, height, {}};
    // Both ends are included, so levels must be at least 1.
    std::uniform_int_distribution<int> pick(0, levels - 1);
    for (int i = 0; i < width * height; ++i) image.pixels.push_back(table[static_cast<std::size_t>(pick(generator))]);
    return image;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // Stream buffer iterators pass over no whitespace, so each byte is kept; an empty file gives
    // an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

scratch_folder::scratch_folder() : scratch_folder(std::filesystem::temp_directory_path()) {}

scratch_folder::scratch_folder(const std::filesystem::path& parent) {
    std::string pattern = (parent / "zub-test-XXXXXX").string();
    // mkdtemp writes the name it chose over the X's, so it needs a buffer it may change, and path
    // is taken from it afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

scratch_folder::~scratch_folder() {
    // With an error code, a failed removal is not thrown out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::vector<std::string> folder_contents(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        names.push_back(std::filesystem::relative(entry.path(), folder).string());
    }
    // Directory iteration has no set order; sorting lets a test compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace zub_test
