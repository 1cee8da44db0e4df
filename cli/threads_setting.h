#pragma once
// How many threads the programs code with.

namespace zub {

// ZUB_THREADS when it is a positive number (held at 64), else 0: every core.
int threads_setting();

}  // namespace zub
