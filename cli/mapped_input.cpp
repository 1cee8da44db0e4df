#include "cli/mapped_input.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace zub {

namespace {

// What the handler looks at: the guarded range, set before the handler is installed.
std::atomic<std::uintptr_t> guarded_start{0};
std::atomic<std::uintptr_t> guarded_end{0};  // rounded up to a page
std::atomic<std::uintptr_t> page_bytes{4096};
std::atomic<bool> cut{false};
struct sigaction earlier_action;

// Async-signal-safe. A fault inside the mapping is the file cut short: zero pages over the rest
// of the mapping (all of it lies past the file's end now), and the faulting load, tried again,
// reads a zero. Any other bus error is the program's own, and it ends the process as before.
void on_bus_error(int sig, siginfo_t* info, void*) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const std::uintptr_t start = guarded_start.load();
    const std::uintptr_t end = guarded_end.load();
    if (address >= start && address < end) {
        const std::uintptr_t page = address & ~(page_bytes.load() - 1);
        void* zeros = mmap(reinterpret_cast<void*>(page), end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            cut.store(true);
            return;
        }
    }
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(sig, &plain, nullptr);  // the load faults again, and the process ends by the signal
}

}  // namespace

bool map_input(int descriptor, mapped_input& input) {
    struct stat info;
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return false;
    const auto size = static_cast<std::size_t>(info.st_size);
    void* bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
    if (bytes == MAP_FAILED) return false;
    const long page = sysconf(_SC_PAGESIZE);
    page_bytes.store(page > 0 ? static_cast<std::uintptr_t>(page) : 4096);
    const auto start = reinterpret_cast<std::uintptr_t>(bytes);
    guarded_start.store(start);
    guarded_end.store((start + size + page_bytes.load() - 1) & ~(page_bytes.load() - 1));
    cut.store(false);
    struct sigaction guard {};
    guard.sa_sigaction = on_bus_error;
    guard.sa_flags = SA_SIGINFO;
    sigemptyset(&guard.sa_mask);
    if (sigaction(SIGBUS, &guard, &earlier_action) != 0) {
        munmap(bytes, size);
        guarded_start.store(0);
        guarded_end.store(0);
        return false;
    }
    input = {static_cast<const std::uint8_t*>(bytes), size, 0};
    return true;
}

void release_mapped_before(mapped_input& input, std::size_t offset) {
    const std::size_t end = offset & ~(page_bytes.load() - 1);
    if (input.bytes == nullptr || end <= input.released) return;
    madvise(const_cast<std::uint8_t*>(input.bytes) + input.released, end - input.released, MADV_DONTNEED);
    input.released = end;
}

bool mapped_input_was_cut() { return cut.load(); }

void unmap_input(mapped_input& input) {
    if (input.bytes == nullptr) return;
    sigaction(SIGBUS, &earlier_action, nullptr);
    guarded_start.store(0);
    guarded_end.store(0);
    munmap(const_cast<std::uint8_t*>(input.bytes), input.size);
    input = {};
}

}  // namespace zub
