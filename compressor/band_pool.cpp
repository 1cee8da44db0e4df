/*
 * Hands slot numbers from the submitting thread to workers through a circular queue. pool_submit
 * queues a slot and may start a worker; worker_loop takes the oldest slot, works on it without the
 * lock, then sets its done flag, which pool_done and pool_wait read. The lock guards the queue,
 * the flags, idle and stopping. pool_start must come before the first submission.
 */
#include "compressor/band_pool.h"

#include <cstdlib>
#include <csignal>
#include <pthread.h>
#include <sched.h>

namespace zub {

namespace {

void worker_loop(band_pool& pool) {
    std::unique_lock<std::mutex> held(pool.lock);
    for (;;) {
        // A notified worker still counts as idle until it has the lock back, so pool_submit
        // compares idle with the queue length: two queued slots and one idle worker call for
        // another.
        ++pool.idle;
        pool.work_ready.wait(held, [&] { return pool.queue_length > 0 || pool.stopping; });
        --pool.idle;
        if (pool.queue_length == 0) return;  // stopping, and nothing left
        const int slot = pool.queue[pool.queue_first];
        pool.queue_first = (pool.queue_first + 1) % pool_slots_max;
        --pool.queue_length;
        held.unlock();
        pool.work(pool.context, slot);
        held.lock();
        pool.done[slot] = true;
        // All slots share work_done, so each waiter wakes and checks its own flag again.
        pool.work_done.notify_all();
    }
}

}  // namespace

int pool_thread_count() {
    if (const char* setting = std::getenv("ZUB_THREADS"); setting != nullptr && *setting != '\0') {
        char* end = nullptr;
        const long threads = std::strtol(setting, &end, 10);
        // "8x" and "0" fall through to the core count; "100" gives 64, limited before the cast so
        // that a huge long is not cut short.
        if (*end == '\0' && threads >= 1) return threads > pool_threads_max ? pool_threads_max : static_cast<int>(threads);
    }
    cpu_set_t cores;
    int available = 0;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) available = CPU_COUNT(&cores);
    if (available < 1) available = static_cast<int>(std::thread::hardware_concurrency());
    if (available < 1) available = 1;
    return available > pool_threads_max ? pool_threads_max : available;
}

void pool_start(band_pool& pool, int threads, slot_work work, void* context) {
    pool.threads = threads < 1 ? 1 : (threads > pool_threads_max ? pool_threads_max : threads);
    pool.slots = pool_slots_for(pool.threads);
    pool.work = work;
    pool.context = context;
    pool.stopping = false;
    pool.started = 0;
    pool.idle = 0;
}

namespace {

// Starts one more worker. Signals are left to the main thread: the workers start with all of them
// blocked.
void start_worker(band_pool& pool) {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    // A new thread inherits its creator's signal mask, so this must precede the std::thread, and
    // the old mask is put back after it.
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pool.workers[pool.started++] = std::thread(worker_loop, std::ref(pool));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

void pool_submit(band_pool& pool, int slot) {
    if (pool.threads == 1) {
        pool.work(pool.context, slot);
        pool.done[slot] = true;
        return;
    }
    bool another = false;
    {
        const std::lock_guard<std::mutex> held(pool.lock);
        // A reused slot still holds true from its last round, which would let pool_wait return too
        // early.
        pool.done[slot] = false;
        pool.queue[(pool.queue_first + pool.queue_length) % pool_slots_max] = slot;
        ++pool.queue_length;
        // Workers start as the work comes, so coding begins after the first one has started, not
        // the last, and a picture of few bands starts few.
        another = pool.queue_length > pool.idle && pool.started < pool.threads;
    }
    if (another) start_worker(pool);
    // If the new worker is not waiting yet, nothing is lost: it checks queue_length before it
    // sleeps.
    pool.work_ready.notify_one();
}

bool pool_done(band_pool& pool, int slot) {
    if (pool.threads == 1) return pool.done[slot];
    const std::lock_guard<std::mutex> held(pool.lock);
    return pool.done[slot];
}

void pool_wait(band_pool& pool, int slot) {
    if (pool.threads == 1) return;
    std::unique_lock<std::mutex> held(pool.lock);
    pool.work_done.wait(held, [&] { return pool.done[slot]; });
}

void pool_stop(band_pool& pool) {
    {
        // Under the lock, so that no worker can check stopping, miss the change and then sleep
        // through the notification.
        const std::lock_guard<std::mutex> held(pool.lock);
        pool.stopping = true;
    }
    pool.work_ready.notify_all();
    for (std::thread& worker : pool.workers) {
        if (worker.joinable()) worker.join();
    }
}

}  // namespace zub
