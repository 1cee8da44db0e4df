#pragma once
// Worker threads that code (or decode) bands while the main thread reads and writes them in order.
//
// The main thread owns a fixed ring of band slots. It fills a slot, submits it, and later waits for
// it, oldest first, before using the result and filling the slot again: so results come back in
// stream order whatever order the workers finish in, and memory is the ring and no more.
// With one thread there are no workers: a submitted slot is worked on the spot, which is exactly the
// single-threaded program.
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zub {

inline constexpr int pool_threads_max = 64;

// Slots in the ring for a number of threads: two per thread, so workers never wait for the writer;
// one thread has one.
constexpr int pool_slots_for(int threads) { return threads == 1 ? 1 : 2 * threads; }
inline constexpr int pool_slots_max = pool_slots_for(pool_threads_max);

using slot_work = void (*)(void* context, int slot);

struct band_pool {
    int threads = 1;
    int slots = 1;  // slots in the ring: pool_slots_for(threads)
    slot_work work = nullptr;
    void* context = nullptr;
    std::mutex lock;
    std::condition_variable work_ready;
    std::condition_variable work_done;
    int queue[pool_slots_max] = {};  // submitted slots not yet taken, in order
    int queue_first = 0;
    int queue_length = 0;
    bool done[pool_slots_max] = {};
    bool stopping = false;
    int started = 0;  // workers running
    int idle = 0;     // of them, waiting for work
    std::thread workers[pool_threads_max];
};

// The thread count from ZUB_THREADS (a positive number, at most pool_threads_max), else the cores
// this process may run on.
int pool_thread_count();

// Prepares for threads workers (none for one thread), started as slots are submitted;
// work(context, slot) is called for each slot submitted.
void pool_start(band_pool& pool, int threads, slot_work work, void* context);

void pool_submit(band_pool& pool, int slot);

// True when the slot's work is done; does not wait.
bool pool_done(band_pool& pool, int slot);

// Waits until the slot's work is done.
void pool_wait(band_pool& pool, int slot);

// Lets the workers finish what was submitted and ends them. Called again, it does nothing.
void pool_stop(band_pool& pool);

}  // namespace zub
