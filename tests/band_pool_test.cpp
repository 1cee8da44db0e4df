// The worker pool both programs use: its thread count setting, and every submitted slot worked
// exactly once before its wait returns.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sched.h>

#include "cli/threads_setting.h"
#include "codec/band_pool.h"

namespace {

int cores_available() {
    cpu_set_t cores;
    return sched_getaffinity(0, sizeof cores, &cores) == 0 ? std::min(CPU_COUNT(&cores), zub::pool_threads_max) : 1;
}

TEST(BandPool, ThreadCountComesFromTheSettingElseFromTheCores) {
    const struct {
        const char* setting;  // nullptr: not set
        int threads;          // 0: the cores available
    } cases[] = {{nullptr, 0}, {"1", 1}, {"3", 3}, {"64", 64}, {"65", 64}, {"100000000000000000000", 64},
                 {"0", 0}, {"-4", 0}, {"", 0}, {"2x", 0}, {"x", 0}, {" 2", 2}};
    for (const auto& test : cases) {
        if (test.setting == nullptr) {
            unsetenv("ZUB_THREADS");
        } else {
            setenv("ZUB_THREADS", test.setting, 1);
        }
        EXPECT_EQ(zub::pool_threads_for(zub::threads_setting()), test.threads == 0 ? cores_available() : test.threads)
            << (test.setting ? test.setting : "(not set)");
    }
    unsetenv("ZUB_THREADS");
}

struct tally {
    std::atomic<int> worked[zub::pool_slots_max];
    int rounds[zub::pool_slots_max];
};

void count_slot(void* context, int slot) {
    auto& counts = *static_cast<tally*>(context);
    counts.worked[slot].fetch_add(1);
}

TEST(BandPool, EverySlotIsWorkedOnceBeforeItsWaitReturns) {
    for (const int threads : {1, 2, 5, 64}) {
        SCOPED_TRACE(threads);
        tally counts{};
        zub::band_pool pool;
        zub::pool_start(pool, threads, count_slot, &counts);
        EXPECT_EQ(pool.slots, threads == 1 ? 1 : 2 * threads);
        // The way the programs use it: fill the ring, then wait for the oldest before reusing it.
        constexpr int jobs = 1000;
        int waited = 0;
        for (int job = 0; job < jobs; ++job) {
            if (job - waited == pool.slots) {
                const int slot = waited % pool.slots;
                zub::pool_wait(pool, slot);
                ++counts.rounds[slot];
                EXPECT_EQ(counts.worked[slot].load(), counts.rounds[slot]);
                ++waited;
            }
            zub::pool_submit(pool, job % pool.slots);
        }
        for (; waited < jobs; ++waited) {
            const int slot = waited % pool.slots;
            zub::pool_wait(pool, slot);
            EXPECT_TRUE(zub::pool_done(pool, slot));
            ++counts.rounds[slot];
            EXPECT_EQ(counts.worked[slot].load(), counts.rounds[slot]);
        }
        zub::pool_stop(pool);
        zub::pool_stop(pool);  // a second stop does nothing
        int total = 0;
        for (int slot = 0; slot < pool.slots; ++slot) total += counts.worked[slot].load();
        EXPECT_EQ(total, jobs);
    }
}

}  // namespace
