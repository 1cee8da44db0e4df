// The output file's reservation of its final size: taken where the file system is ext4, where the
// writes that follow are cheaper for it, and nowhere else; either way the committed file holds
// exactly the bytes written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

#include "cli/output_file.h"

namespace {

constexpr long ext4_magic = 0xEF53;

long file_system_of(const std::string& folder) {
    struct statfs system;
    return statfs(folder.c_str(), &system) == 0 ? static_cast<long>(system.f_type) : -1;
}

std::vector<std::uint8_t> file_bytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reserves size bytes for a file in folder and reports the temporary file's size and allocated
// bytes right after; then writes the bytes in 128 KB pieces at their offsets, commits, and checks
// the file holds them exactly.
void reserve_write_and_commit(const std::string& folder, long long size, long long& size_after_reserve, long long& allocated) {
    const std::string name = folder + "/reserved.tga";
    std::remove(name.c_str());
    zub::output_file out;
    ASSERT_TRUE(zub::output_create(out, name));
    zub::output_reserve(out, size);
    struct stat status;
    ASSERT_EQ(fstat(fileno(out.file), &status), 0);
    size_after_reserve = status.st_size;
    allocated = static_cast<long long>(status.st_blocks) * 512;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
    for (long long offset = 0; offset < size; offset += 1 << 17) {
        const long long piece_size = std::min<long long>(1 << 17, size - offset);
        const zub::output_piece piece{bytes.data() + offset, static_cast<std::size_t>(piece_size)};
        zub::output_count_written(out, piece_size, zub::output_write_at(out, offset, &piece, 1));
    }
    ASSERT_TRUE(zub::output_commit(out));
    EXPECT_EQ(file_bytes(name), bytes);
    std::remove(name.c_str());
}

TEST(OutputFile, TheFinalSizeIsReservedOnExt4Only) {
    // The working folder, and tmpfs where the machine has it mounted.
    std::vector<std::string> folders{"."};
    if (file_system_of("/dev/shm") == 0x01021994) folders.push_back("/dev/shm");
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        const bool ext4 = file_system_of(folder) == ext4_magic;
        // A picture's size, not a multiple of a page, and a file of one byte.
        for (const long long size : {3 * (1LL << 20) + 18, 1LL}) {
            long long size_after_reserve = -1;
            long long allocated = -1;
            reserve_write_and_commit(folder, size, size_after_reserve, allocated);
            if (ext4) {
                EXPECT_EQ(size_after_reserve, size);
                EXPECT_GE(allocated, size);
            } else {
                EXPECT_EQ(size_after_reserve, 0);
            }
        }
    }
}

}  // namespace
