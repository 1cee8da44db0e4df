// The library keeps nothing between calls: calls on several threads at once, each with a picture
// of its own and pools of their own, give the bytes the same calls give alone.
#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "tests/api/memory_picture.h"
#include "zub.h"

namespace {

using zub_test::memory_picture;
using bytes = std::vector<std::uint8_t>;

struct job {
    memory_picture source;
    int x, y;
    bytes stream;   // coded alone
    bytes decoded;  // the stream decoded alone
};

bytes encode(memory_picture& memory, int x, int y, int threads) {
    const zub_picture view = memory.view();
    bytes stream(zub_stream_size_max(memory.width, memory.height, x, y));
    std::size_t size = 0;
    if (zub_encode(&view, x, y, threads, stream.data(), stream.size(), &size) != ZUB_OK) return {};
    stream.resize(size);
    return stream;
}

bytes decode(const bytes& stream, const zub_test::memory_layout& layout, int threads) {
    zub_header header{};
    if (zub_read_header(stream.data(), stream.size(), &header) != ZUB_OK) return {};
    memory_picture memory = zub_test::blank_memory(header.width, header.height, layout, 0);
    const zub_picture view = memory.view();
    if (zub_decode(stream.data(), stream.size(), &view, threads, nullptr) != ZUB_OK) return {};
    return memory.bytes;
}

TEST(ApiThreads, CallsAtOnceGiveTheBytesOfCallsAlone) {
    std::vector<job> jobs;
    jobs.push_back({zub_test::to_memory(zub_test::noisy_picture(333, 211, 1), {}), 3, 8, {}, {}});
    jobs.push_back({zub_test::to_memory(zub_test::noisy_picture(250, 190, 2), {ZUB_RGB | ZUB_TOP_DOWN, 2}), 4, 16, {}, {}});
    jobs.push_back({zub_test::to_memory(zub_test::random_picture(2048, 12, 30, 3), {}), 2, 4, {}, {}});
    const zub_test::memory_layout decoded_layout{ZUB_TOP_DOWN, 1};
    for (job& each : jobs) {
        each.stream = encode(each.source, each.x, each.y, 1);
        each.decoded = decode(each.stream, decoded_layout, 1);
        ASSERT_FALSE(each.stream.empty());
        ASSERT_FALSE(each.decoded.empty());
    }
    // Each thread runs its job over and over, with thread counts that differ from the others'.
    constexpr int rounds = 6;
    std::barrier start(static_cast<std::ptrdiff_t>(jobs.size()));
    std::vector<std::string> failures(jobs.size());
    std::vector<std::thread> threads;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        threads.emplace_back([&, j] {
            job& mine = jobs[j];
            start.arrive_and_wait();
            for (int round = 0; round < rounds; ++round) {
                const int pool = (round + static_cast<int>(j)) % 3;  // 0 (all cores), 1, 2
                if (encode(mine.source, mine.x, mine.y, pool) != mine.stream) failures[j] += "stream in round " + std::to_string(round) + "; ";
                if (decode(mine.stream, decoded_layout, pool) != mine.decoded) failures[j] += "picture in round " + std::to_string(round) + "; ";
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t j = 0; j < jobs.size(); ++j) EXPECT_EQ(failures[j], "") << "job " << j;
}

}  // namespace
