// A mapped input file that another process cuts short reads as zeros past the cut, and says so,
// rather than ending the program with SIGBUS.
#include "cli/mapped_input.h"

#include <sys/mman.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace zub {
namespace {

class MappedInput : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/mapped_input_XXXXXX";
        descriptor = mkstemp(name);
        ASSERT_GE(descriptor, 0);
        path = name;
        bytes.resize(static_cast<std::size_t>(4 * sysconf(_SC_PAGESIZE)) + 100);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
        ASSERT_EQ(write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void TearDown() override {
        unmap_input(input);
        if (descriptor >= 0) close(descriptor);
        unlink(path.c_str());
    }
    int descriptor = -1;
    std::string path;
    std::vector<std::uint8_t> bytes;
    mapped_input input;
};

TEST_F(MappedInput, ReadsTheFileWhereItLies) {
    ASSERT_TRUE(map_input(descriptor, input));
    ASSERT_EQ(input.size, bytes.size());
    EXPECT_EQ(std::vector<std::uint8_t>(input.bytes, input.bytes + input.size), bytes);
    EXPECT_FALSE(mapped_input_was_cut());
}

TEST_F(MappedInput, PagesLetGoAreReadAgainFromTheFile) {
    ASSERT_TRUE(map_input(descriptor, input));
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    release_mapped_before(input, 2 * page + 5);
    EXPECT_EQ(input.released, 2 * page);
    EXPECT_EQ(std::vector<std::uint8_t>(input.bytes, input.bytes + input.size), bytes);
}

TEST_F(MappedInput, AFileCutShortReadsAsZerosPastTheCut) {
    ASSERT_TRUE(map_input(descriptor, input));
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t kept = page + 10;
    ASSERT_EQ(ftruncate(descriptor, static_cast<off_t>(kept)), 0);
    // Past the cut, whole pages away from the new end: without the guard, SIGBUS.
    unsigned sum = 0;
    for (std::size_t i = 2 * page; i < input.size; ++i) sum += input.bytes[i];
    EXPECT_EQ(sum, 0u);
    EXPECT_TRUE(mapped_input_was_cut());
    // Before the cut the bytes are the file's still.
    EXPECT_EQ(std::vector<std::uint8_t>(input.bytes, input.bytes + kept), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + kept));
}

TEST_F(MappedInput, OnlyRegularFilesWithBytesAreMapped) {
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    EXPECT_FALSE(map_input(pipe_ends[0], input));
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    ASSERT_EQ(ftruncate(descriptor, 0), 0);
    EXPECT_FALSE(map_input(descriptor, input));
    EXPECT_EQ(input.bytes, nullptr);
}

TEST(MappedInputGuard, ABusErrorElsewhereStillEndsTheProcess) {
    // The guard only covers the mapped file: a fault outside it ends the process by SIGBUS.
    EXPECT_EXIT(
        {
            char name[] = "/tmp/mapped_input_XXXXXX";
            const int file = mkstemp(name);
            unlink(name);
            if (ftruncate(file, 4096) != 0) std::exit(3);
            mapped_input input;
            if (!map_input(file, input)) std::exit(4);
            auto* outside = static_cast<volatile std::uint8_t*>(
                mmap(nullptr, 8192, PROT_READ, MAP_SHARED, file, 0));  // two pages of a one-page file
            std::exit(outside[4096 + 1] == 0 ? 5 : 6);
        },
        ::testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
}  // namespace zub
