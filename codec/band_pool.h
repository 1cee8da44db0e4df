#pragma once
// Worker threads that code (or decode) bands while the main thread reads and writes them in order.
//
// The main thread owns a fixed ring of band slots. It fills a slot, submits it, and later waits for
// it, oldest first, before using the result and filling the slot again: so results come back in
// stream order whatever order the workers finish in, and memory is the ring and no more.
// With one thread there are no workers: a submitted slot is worked on the spot, which is exactly the
// single-threaded program.
#include <atomic>
#include <cstddef>
#include <pthread.h>

namespace zub {

inline constexpr int pool_threads_max = 64;

// Slots in the ring for a number of threads: two per thread, so workers never wait for the writer;
// one thread has one. (A caller may use more or fewer; slot numbers are below pool_slots_max.)
constexpr int pool_slots_for(int threads) { return threads == 1 ? 1 : 2 * threads; }
inline constexpr int pool_slots_max = 256;

// Stacks for the workers, reserved by a program once: a stack the C library maps for a thread costs
// a call that waits for every page fault of the process in flight, which made starting fifteen
// workers take two milliseconds, and unmapping it interrupts every core. A band's working storage
// is a few kilobytes, and nothing a worker calls recurses or sizes its storage by the input.
inline constexpr std::size_t pool_stack_bytes = std::size_t{256} << 10;
struct pool_stacks {
    alignas(4096) char stack[pool_threads_max][pool_stack_bytes];
};

using slot_work = void (*)(void* context, int slot);

// A band takes a worker a few hundred microseconds, and the main thread hands one over every few
// microseconds: handing over through a lock and a condition variable made the main thread the
// bottleneck. So the queue is a counter, and nobody sleeps in the kernel (or is woken by a system
// call) while the next piece of work is only moments away: a thread that has to wait first spins
// a little, and only then sleeps on the counter it waits for.
struct band_pool {
    int threads = 1;  // threads that work on slots, the caller's included when it helps
    int workers = 0;  // worker threads to start: threads, or one fewer when the caller helps
    int slots = 1;    // slots in the ring: pool_slots_for(threads)
    slot_work work = nullptr;
    void* context = nullptr;
    int queue[pool_slots_max] = {};  // position p of the submitted slots at queue[p % pool_slots_max]
    std::atomic<int> submitted{0};   // positions handed over
    std::atomic<int> taken{0};       // positions a worker has claimed
    std::atomic<int> signal{0};      // changes with every hand-over and at the stop: idle workers sleep on it
    std::atomic<int> sleepers{0};    // workers sleeping on signal
    std::atomic<int> looking{0};     // workers not working: spinning or sleeping
    std::atomic<bool> done[pool_slots_max] = {};
    std::atomic<int> awaited{-1};  // the slot the main thread sleeps on, or -1
    std::atomic<bool> stopping{false};
    pool_stacks* stacks = nullptr;
    int started = 0;  // workers running
    int joined = 0;
    std::atomic<int> named{0};  // workers that have taken their thread index
    pthread_t threads_started[pool_threads_max] = {};
};

// One step of a spinning wait: tells the processor the loop only waits.
inline void pool_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The workers' thread count for a request: 0 is every core this process may run on, N at most N,
// and never more than pool_threads_max.
int pool_threads_for(int requested);

// Prepares for threads threads (none for one thread): the first worker starts at once, the others
// as slots are submitted and no worker is free for them. work(context, slot) is called for each slot
// submitted. The workers run on stacks (one pool at a time per pool_stacks), or on stacks of the
// C library's when it is nullptr. caller_helps: the caller works on slots too (pool_help), so one
// worker fewer is started and the threads never outnumber the cores.
void pool_start(band_pool& pool, int threads, slot_work work, void* context, pool_stacks* stacks = nullptr,
                bool caller_helps = false);

void pool_submit(band_pool& pool, int slot);

// Works on the oldest submitted slot that no worker has taken yet, here on the caller's thread;
// false when there is none (or there are no workers: submitted slots are then already done).
bool pool_help(band_pool& pool);

// Which of the pool's threads is running: 0 for the caller's thread, 1 to workers for the workers.
// For work that keeps storage of its own for each thread.
int pool_thread_index();

// True when the slot's work is done; does not wait.
bool pool_done(band_pool& pool, int slot);

// Waits until the slot's work is done.
void pool_wait(band_pool& pool, int slot);

// Nanoseconds of a steady clock.
long long pool_clock();

// Waits, spinning, until the slot's work is done or the clock reaches deadline; true when done.
bool pool_wait_until(band_pool& pool, int slot, long long deadline);

// Lets the workers finish what was submitted and ends them. Called again, it does nothing.
void pool_stop(band_pool& pool);

// For a program about to exit with every slot done: tells the workers to end and neither wakes nor
// waits for them, since the exit ends them anyway. (A worker the system has not run for a while can
// take a few milliseconds to wake up and end.) The pool must stay where it is (in static storage)
// until the process exits; a later pool_stop does nothing.
void pool_stop_at_exit(band_pool& pool);

}  // namespace zub

namespace zub {

// Stops the pool on every way out of a scope.
struct pool_guard {
    band_pool& pool;
    ~pool_guard() { pool_stop(pool); }
};

}  // namespace zub
