/*
 * Forks a child that sets up its descriptors, limits and environment before it executes the
 * program, while the parent gathers everything printed through one pipe. The parent reads to the
 * end of the pipe first and only then reaps the child and sorts its status into an exit code or a
 * signal. Coding a picture into a stream is built on the same run, with scratch files in the given
 * folder.
 */
#include "tests/support/program_runner.h"

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zub_test {

run_result run_program(const std::string& binary, const std::vector<std::string>& arguments,
                       const run_options& options) {
    run_result result;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return result;
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(pipe_fds[1], 1);
        dup2(pipe_fds[1], 2);
        // Where a standard descriptor was free, open may have returned 0 to 2, and closing that
        // would undo a redirection.
        if (null_fd > 2) close(null_fd);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        // Comes after the redirections, which would otherwise open these descriptors again.
        for (const int fd : options.closed_descriptors) close(fd);
        if (options.umask >= 0) umask(static_cast<mode_t>(options.umask));
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
        if (options.file_size_limit >= 0) {
            // As `ulimit -f` leaves it: a write past the limit raises SIGXFSZ, which kills by default.
            signal(SIGXFSZ, SIG_DFL);
            const rlimit limit{static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        for (const std::string& setting : options.environment) putenv(const_cast<char*>(setting.c_str()));
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(binary.c_str()));
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    // While the parent held this write end, the read loop below would never see the end of the
    // pipe.
    close(pipe_fds[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(got));
    close(pipe_fds[0]);
    int status = 0;
    // Waiting before the pipe is drained could deadlock, with the child blocked on a full pipe.
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

std::vector<std::uint8_t> coded_stream(const std::string& zub_binary, const std::filesystem::path& folder,
                                       const picture& image, int x, int y) {
    write_file(folder / "SRC.TGA", tga_bytes(image));
    const run_result coded = run_program(zub_binary, {"SRC.TGA", std::to_string(x), std::to_string(y)}, {.directory = folder.string()});
    std::vector<std::uint8_t> stream;
    // A failed run gives an empty stream; removing a file that was never written is no error.
    if (coded.exit_status == 0) stream = read_file(folder / "SRC.ZUB");
    std::filesystem::remove(folder / "SRC.TGA");
    std::filesystem::remove(folder / "SRC.ZUB");
    return stream;
}

}  // namespace zub_test
