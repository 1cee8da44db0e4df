/*
 * Takes the thread count from the environment, read afresh at each call.
 */
#include "cli/threads_setting.h"

#include <cstdlib>

namespace zub {

namespace {
constexpr long threads_max = 64;
}  // namespace

int threads_setting() {
    if (const char* setting = std::getenv("ZUB_THREADS"); setting != nullptr && *setting != '\0') {
        char* end = nullptr;
        const long threads = std::strtol(setting, &end, 10);
        // Trailing text rejects the whole value: "8x" gives 0, "100" gives 64.
        if (*end == '\0' && threads >= 1) return static_cast<int>(threads > threads_max ? threads_max : threads);
    }
    return 0;
}

}  // namespace zub
