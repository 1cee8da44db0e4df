#pragma once
// Runs a built program away from any terminal, as program_runner does, but with its standard output
// and standard error apart (a sanitizer reports on standard error), a deadline after which it is
// killed, and an optional gate that holds it before exec, so that many runs can be started at once.
// Safe to use from several threads at a time.
#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zub_test {

struct watched_options {
    std::string directory;                 // working directory of the program
    std::vector<std::string> environment;  // NAME=VALUE settings added to the test's own
    int gate_fd = -1;                      // >= 0: the child waits until this pipe's read end sees its end
    int gate_write_fd = -1;                // the gate's write end, closed in the child before it waits
};

struct watched_child {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
    std::chrono::steady_clock::time_point started;
};

struct watched_result {
    int exit_status = -1;  // -1 when ended by a signal or killed at the deadline
    int signal = 0;
    bool timed_out = false;
    std::string out;
    std::string err;
    std::chrono::steady_clock::duration took{};  // from the start to the end of the child
};

// The program runs in a session of its own with standard input from /dev/null.
watched_child start_watched(const std::string& binary, const std::vector<std::string>& arguments,
                            const watched_options& options);

// Collects the child's output and status; at the deadline the child's session is killed.
watched_result finish_watched(watched_child& child, std::chrono::steady_clock::time_point deadline);

watched_result run_watched(const std::string& binary, const std::vector<std::string>& arguments,
                           const watched_options& options, std::chrono::milliseconds limit);

// Empty when standard error is empty; else what it holds, a sanitizer report named as such.
std::string standard_error_fault(const watched_result& result);

// Exit status, signal or time-out, for messages.
std::string describe_ending(const watched_result& result);

}  // namespace zub_test
