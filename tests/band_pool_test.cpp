// The worker pool both programs use: its thread count setting, and every submitted slot worked
// exactly once before its wait returns.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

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

// How often each slot was worked, and how many slots each thread worked.
struct thread_tally {
    std::atomic<int> worked[zub::pool_slots_max];
    std::atomic<int> by_thread[zub::pool_threads_max + 1];
};

void count_slot_thread(void* context, int slot) {
    auto& counts = *static_cast<thread_tally*>(context);
    counts.by_thread[zub::pool_thread_index()].fetch_add(1);
    counts.worked[slot].fetch_add(1);
}

// With the caller helping, the pool starts one worker fewer; the slots the caller takes with
// pool_help are worked there and then, on its thread (index 0), the others on the workers' (1 up to
// the workers started), each slot exactly once before its wait returns.
TEST(BandPool, TheCallerHelpingWorksTheSlotsItTakesOnItsOwnThread) {
    for (const int threads : {1, 2, 5}) {
        SCOPED_TRACE(threads);
        auto counts = std::make_unique<thread_tally>();
        zub::band_pool pool;
        zub::pool_start(pool, threads, count_slot_thread, counts.get(), nullptr, true);
        EXPECT_EQ(pool.workers, threads - 1);
        constexpr int jobs = 2000;
        constexpr int ring = 8;
        int helped = 0;
        int waited = 0;
        for (int job = 0; job < jobs; ++job) {
            if (job - waited == ring) {
                const int slot = waited++ % ring;
                zub::pool_wait(pool, slot);
                EXPECT_EQ(counts->worked[slot].load(), (waited - 1) / ring + 1);
            }
            zub::pool_submit(pool, job % ring);
            // Every third slot is left for the workers; the caller tries to take the others.
            if (job % 3 != 0 && zub::pool_help(pool)) ++helped;
        }
        for (; waited < jobs; ++waited) zub::pool_wait(pool, waited % ring);
        zub::pool_stop(pool);
        EXPECT_LE(pool.started, pool.workers);
        if (threads == 1) {
            EXPECT_EQ(helped, 0);  // no workers: each slot was worked as it was submitted
        }
        int total = 0;
        for (int slot = 0; slot < ring; ++slot) total += counts->worked[slot].load();
        EXPECT_EQ(total, jobs);
        EXPECT_EQ(counts->by_thread[0].load(), threads == 1 ? jobs : helped);
        for (int thread = pool.started + 1; thread <= zub::pool_threads_max; ++thread) {
            EXPECT_EQ(counts->by_thread[thread].load(), 0) << "no thread " << thread;
        }
    }
}

// Which of the signals a fault raises each worked slot found blocked on its thread.
struct fault_masks {
    std::atomic<int> blocked[zub::pool_slots_max];
};

void note_blocked_faults(void* context, int slot) {
    auto& masks = *static_cast<fault_masks*>(context);
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    int blocked = 0;
    for (const int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL}) blocked += sigismember(&mask, fault);
    masks.blocked[slot].store(blocked);
}

// The workers leave signals to the main thread, all but those a fault raises in the thread that
// made it: blocked, they would end the process past the handler a program has for them (unzub's
// for a mapped stream file cut short under it).
TEST(BandPool, WorkersTakeTheSignalsTheirOwnFaultsRaise) {
    auto masks = std::make_unique<fault_masks>();
    zub::band_pool pool;
    zub::pool_start(pool, 4, note_blocked_faults, masks.get());
    ASSERT_GT(pool.started, 0);
    for (int slot = 0; slot < pool.slots; ++slot) masks->blocked[slot].store(-1);
    for (int slot = 0; slot < pool.slots; ++slot) zub::pool_submit(pool, slot);
    for (int slot = 0; slot < pool.slots; ++slot) {
        zub::pool_wait(pool, slot);
        EXPECT_EQ(masks->blocked[slot].load(), 0) << "slot " << slot;
    }
    zub::pool_stop(pool);
}

}  // namespace
