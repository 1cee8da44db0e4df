#include "codec/band_pool.h"

#include <cstddef>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sched.h>

namespace zub {

namespace {

// Spins before sleeping: about 90 microseconds for an idle worker, about 35 for the caller waiting
// for a slot (a pause takes some 45 nanoseconds).
constexpr int worker_spins = 2000;
constexpr int caller_spins = 800;

// Set by each worker as it starts; the caller's thread keeps 0.
thread_local int thread_index = 0;

// Claims the next position handed over, or returns -1 once the pool stops with nothing left.
int take_position(band_pool& pool) {
    int position = pool.taken.load(std::memory_order_relaxed);
    int spins = 0;
    for (;;) {
        if (position < pool.submitted.load(std::memory_order_acquire)) {
            if (pool.taken.compare_exchange_weak(position, position + 1, std::memory_order_acq_rel)) return position;
            continue;  // another worker took it; position is the next one now
        }
        if (pool.stopping.load(std::memory_order_acquire)) return -1;
        if (++spins < worker_spins) {
            pool_relax();
            position = pool.taken.load(std::memory_order_relaxed);
            continue;
        }
        // Sleeping: the counter is read before the last look, so a hand-over after that look has
        // changed it and the wait returns at once.
        pool.sleepers.fetch_add(1);
        const int seen = pool.signal.load();
        position = pool.taken.load();
        if (position >= pool.submitted.load() && !pool.stopping.load()) pool.signal.wait(seen);
        pool.sleepers.fetch_sub(1);
        spins = 0;
        position = pool.taken.load(std::memory_order_relaxed);
    }
}

void work_position(band_pool& pool, int position) {
    const int slot = pool.queue[position % pool_slots_max];
    pool.work(pool.context, slot);
    pool.done[slot].store(true);
    if (pool.awaited.load() == slot) pool.done[slot].notify_all();
}

void* worker_loop(void* context) {
    band_pool& pool = *static_cast<band_pool*>(context);
    thread_index = pool.named.fetch_add(1) + 1;
    for (;;) {
        const int position = take_position(pool);
        if (position < 0) return nullptr;
        pool.looking.fetch_sub(1, std::memory_order_relaxed);
        work_position(pool, position);
        pool.looking.fetch_add(1, std::memory_order_relaxed);
    }
}

// Wakes the sleeping workers once the signal has changed.
void raise_signal(band_pool& pool, bool everyone) {
    pool.signal.fetch_add(1);
    if (pool.sleepers.load() == 0) return;
    if (everyone) {
        pool.signal.notify_all();
    } else {
        pool.signal.notify_one();
    }
}

}  // namespace

int pool_threads_for(int requested) {
    if (requested >= 1) return requested > pool_threads_max ? pool_threads_max : requested;
    cpu_set_t cores;
    int available = 0;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) available = CPU_COUNT(&cores);
    if (available < 1) available = 1;
    return available > pool_threads_max ? pool_threads_max : available;
}

namespace {
void start_worker(band_pool& pool);
}  // namespace

void pool_start(band_pool& pool, int threads, slot_work work, void* context, pool_stacks* stacks, bool caller_helps) {
    pool.threads = threads < 1 ? 1 : (threads > pool_threads_max ? pool_threads_max : threads);
    pool.workers = pool.threads == 1 ? 0 : pool.threads - (caller_helps ? 1 : 0);
    pool.slots = pool_slots_for(pool.threads);
    pool.work = work;
    pool.context = context;
    pool.stacks = stacks;
    pool.submitted.store(0);
    pool.taken.store(0);
    pool.sleepers.store(0);
    pool.looking.store(0);
    pool.named.store(0);
    pool.awaited.store(-1);
    pool.stopping.store(false);
    pool.started = 0;
    pool.joined = 0;
    // The first worker is ready by the time the first slot is.
    if (pool.threads > 1) {
        start_worker(pool);
        if (pool.started == 0) pool.threads = 1;  // no thread could be started: the work is done on the spot
    }
}

namespace {

// Under the sanitizers (which multiply a stack's use) the C library's own, larger stacks are kept.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool own_stacks = false;
constexpr std::size_t worker_stack_bytes = std::size_t{8} << 20;
#else
constexpr bool own_stacks = true;
constexpr std::size_t worker_stack_bytes = pool_stack_bytes;
#endif

// Starts one more worker. Signals are left to the main thread: the workers start with all of them
// blocked, but for those a fault raises in the thread that made it (a blocked one would end the
// process at once, past any handler the program has for it, such as the one for a mapped input
// file cut short). Without a thread the work is still done, by fewer workers (or none: then on the
// spot).
void start_worker(band_pool& pool) {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    constexpr int faults[] = {SIGBUS, SIGSEGV, SIGFPE, SIGILL};
    for (const int fault : faults) sigdelset(&all, fault);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (own_stacks && pool.stacks != nullptr) {
        pthread_attr_setstack(&attributes, pool.stacks->stack[pool.started], worker_stack_bytes);
    } else {
        pthread_attr_setstacksize(&attributes, worker_stack_bytes);
    }
    pool.looking.fetch_add(1, std::memory_order_relaxed);
    if (pthread_create(&pool.threads_started[pool.started], &attributes, worker_loop, &pool) == 0) {
        ++pool.started;
    } else {
        pool.looking.fetch_sub(1, std::memory_order_relaxed);
    }
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

void pool_submit(band_pool& pool, int slot) {
    // Workers start as the work comes, so coding begins after the first one has started, not the
    // last, and a picture of few bands starts few.
    const int position = pool.submitted.load(std::memory_order_relaxed);
    if (pool.threads > 1 && pool.started < pool.workers &&
        position + 1 - pool.taken.load(std::memory_order_relaxed) > pool.looking.load(std::memory_order_relaxed)) {
        start_worker(pool);
        if (pool.started == 0) pool.threads = 1;  // no thread could be started: the work is done here
    }
    if (pool.threads == 1) {
        pool.work(pool.context, slot);
        pool.done[slot].store(true, std::memory_order_relaxed);
        return;
    }
    pool.done[slot].store(false, std::memory_order_relaxed);
    pool.queue[position % pool_slots_max] = slot;
    pool.submitted.store(position + 1);
    raise_signal(pool, false);
}

bool pool_help(band_pool& pool) {
    if (pool.threads == 1) return false;
    int position = pool.taken.load(std::memory_order_relaxed);
    while (position < pool.submitted.load(std::memory_order_acquire)) {
        if (pool.taken.compare_exchange_weak(position, position + 1, std::memory_order_acq_rel)) {
            work_position(pool, position);
            return true;
        }
    }
    return false;
}

int pool_thread_index() { return thread_index; }

bool pool_done(band_pool& pool, int slot) { return pool.done[slot].load(std::memory_order_acquire); }

void pool_wait(band_pool& pool, int slot) {
    if (pool.threads == 1) return;
    for (int spins = 0; spins < caller_spins; ++spins) {
        if (pool.done[slot].load(std::memory_order_acquire)) return;
        pool_relax();
    }
    // The worker that finishes the slot looks at awaited after marking it done, so one of the two
    // sees the other.
    pool.awaited.store(slot);
    while (!pool.done[slot].load()) pool.done[slot].wait(false);
    pool.awaited.store(-1, std::memory_order_relaxed);
}

long long pool_clock() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool pool_wait_until(band_pool& pool, int slot, long long deadline) {
    for (int spins = 0;; ++spins) {
        if (pool.done[slot].load(std::memory_order_acquire)) return true;
        if (spins % 64 == 63 && pool_clock() >= deadline) return false;
        pool_relax();
    }
}

void pool_stop(band_pool& pool) {
    pool.stopping.store(true);
    raise_signal(pool, true);
    for (; pool.joined < pool.started; ++pool.joined) pthread_join(pool.threads_started[pool.joined], nullptr);
}

void pool_stop_at_exit(band_pool& pool) {
    // Sleeping workers are left asleep: waking each would cost a call, and the exit ends them anyway.
    pool.stopping.store(true);
    pool.joined = pool.started;
}

}  // namespace zub
