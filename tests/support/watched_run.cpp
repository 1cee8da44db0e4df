/*
 * Starts a program in a session of its own with its two output streams on separate pipes, then
 * gathers both streams and its ending under a deadline. start_watched hands back a watched_child
 * holding the process id and the pipes' read ends; finish_watched drains the pipes, reaps the
 * process and resets that record. run_watched does both in turn, and the last two functions turn a
 * result into text for test messages.
 */
#include "tests/support/watched_run.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zub_test {

watched_child start_watched(const std::string& binary, const std::vector<std::string>& arguments,
                            const watched_options& options) {
    // Everything the child needs is made before fork: other threads may hold locks the child would
    // wait on for ever. The pipes are close-on-exec, so a program started by another thread at the
    // same time does not hold them open.
    std::vector<std::string> settings;
    for (char** entry = environ; *entry != nullptr; ++entry) settings.emplace_back(*entry);
    settings.insert(settings.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> envp;
    // envp points into the strings of settings, so settings must not grow after this loop.
    for (std::string& setting : settings) envp.push_back(setting.data());
    envp.push_back(nullptr);
    std::vector<std::string> argument_copies = arguments;
    std::vector<char*> argv;
    std::string program = binary;
    argv.push_back(program.data());
    for (std::string& argument : argument_copies) argv.push_back(argument.data());
    argv.push_back(nullptr);

    watched_child child;
    int out_pipe[2], err_pipe[2];
    // A child returned early keeps pid -1, which finish_watched answers with a default result.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return child;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return child;
    }
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    child.started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // The new session makes the child's pid its process group id too, which kill(-child.pid)
        // relies on.
        setsid();
        dup2(null_fd, 0);
        // Descriptors made by dup2 lack the close-on-exec flag, so 0, 1 and 2 survive execve while
        // the pipe ends themselves close.
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
        if (options.gate_fd >= 0) {
            // While the child held its own copy of the write end, its read below could never see
            // end of file.
            if (options.gate_write_fd >= 0) close(options.gate_write_fd);
            char ignored;
            while (read(options.gate_fd, &ignored, 1) < 0 && errno == EINTR) {
            }
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(null_fd);
    // With the parent's write ends left open, the pipes would never report their end and every run
    // would last until the deadline.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return child;
    }
    child.pid = pid;
    child.out_fd = out_pipe[0];
    child.err_fd = err_pipe[0];
    return child;
}

watched_result finish_watched(watched_child& child, std::chrono::steady_clock::time_point deadline) {
    watched_result result;
    if (child.pid < 0) return result;
    auto left_ms = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Clamped at 0 because a negative timeout makes poll wait without limit.
        return static_cast<int>(std::max<long long>(0, left.count()));
    };
    pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    // Both pipes are drained together, since a child blocked on one full pipe would never finish
    // the other.
    while (open_count > 0 && !result.timed_out) {
        const int ready = poll(fds, 2, left_ms());
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            result.timed_out = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips negative descriptors, and the closing loop at the end does too.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    pid_t ended = 0;
    // A child may close its outputs and run on, so it is polled without blocking.
    while (!result.timed_out) {
        ended = waitpid(child.pid, &status, WNOHANG);
        if (ended != 0 || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // ended is also 0 when the loop above was skipped, so a child that has exited still counts as
    // timed out if a descendant held a pipe open.
    if (ended == 0) {
        result.timed_out = true;
        kill(-child.pid, SIGKILL);  // the child leads its own session: this ends it and anything it started
        // Reaches a child that has not yet called setsid and so has no group of its own.
        kill(child.pid, SIGKILL);
        waitpid(child.pid, &status, 0);
    } else if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    if (result.timed_out) result.exit_status = -1;
    result.took = std::chrono::steady_clock::now() - child.started;
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    // Back to pid -1, so a second call returns at once and closes nothing twice.
    child = {};
    return result;
}

watched_result run_watched(const std::string& binary, const std::vector<std::string>& arguments,
                           const watched_options& options, std::chrono::milliseconds limit) {
    watched_child child = start_watched(binary, arguments, options);
    return finish_watched(child, child.started + limit);
}

std::string standard_error_fault(const watched_result& result) {
    if (result.err.empty()) return "";
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error"}) {
        if (result.err.find(report) != std::string::npos) return "sanitizer report (" + std::string(report) + "):\n" + result.err;
    }
    return "standard error not empty:\n" + result.err;
}

std::string describe_ending(const watched_result& result) {
    // Tested first because a killed run also has exit status -1.
    if (result.timed_out) return "killed at the deadline";
    if (result.exit_status < 0) return "ended by signal " + std::to_string(result.signal);
    return "exit status " + std::to_string(result.exit_status);
}

}  // namespace zub_test
