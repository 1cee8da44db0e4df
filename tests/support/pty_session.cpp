/*
 * Runs a program on a pseudo-terminal, so that a test can type to it, read what it draws, signal
 * it and compare the terminal's settings before and after. start_on_pty opens the terminal and
 * forks; the reading functions then append what the master side yields to session.output, which is
 * shared by later searches. finish has to come last, because it drains the output, reaps the child
 * and closes the master. The fifo functions feed the program its input by portions, which lets
 * signal_mid_run catch it with its input incomplete.
 */
#include "tests/support/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <cstring>
#include <string_view>

extern char** environ;

namespace zub_test {

namespace {

// Opens a short-lived pty just to read the settings a new terminal gets. If none can be opened,
// the result is all zeros.
termios default_pty_termios() {
    int master = -1;
    int slave = -1;
    termios t{};
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
        tcgetattr(slave, &t);
        close(slave);
        close(master);
    }
    return t;
}

// The environment of the test run, with the terminal and locale variables of the setup.
std::vector<std::string> session_environment(const pty_setup& setup) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view var = *e;
        bool ours = false;
        for (const char* name : {"TERM=", "COLORTERM=", "LC_ALL=", "LC_CTYPE=", "LANG="}) {
            ours = ours || var.starts_with(name);
        }
        for (const std::string& setting : setup.environment) {
            // A setting "NAME=1" drops an inherited "NAME=..." so that the program sees one value.
            // A bare "NAME" drops it too, and as it has no '=' it is not added below, which leaves
            // the variable unset.
            ours = ours || var.starts_with(setting.substr(0, setting.find('=')) + "=");
        }
        if (!ours) env.emplace_back(var);
    }
    if (setup.term != nullptr) env.push_back(std::string("TERM=") + setup.term);
    env.push_back(std::string("LC_ALL=") + setup.locale);
    for (const std::string& setting : setup.environment) {
        if (setting.find('=') != std::string::npos) env.push_back(setting);
    }
    return env;
}

// The pointers lead into the strings themselves, so the vector passed in has to stay alive and
// unchanged until exec. The null at the end is what execve needs to find the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Only async-signal-safe calls from here to exec: the child of a fork.
[[noreturn]] void exec_program(const pty_setup& setup, int slave, int input_pipe, char** argv, char** envp) {
    login_tty(slave);  // a session of its own with the pty as its controlling terminal
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT must not leave core files around
    if (!setup.directory.empty() && chdir(setup.directory.c_str()) != 0) _exit(126);
    // login_tty has put the pty on descriptors 0, 1 and 2, so only the other kinds of input need
    // to replace descriptor 0.
    switch (setup.input) {
        case input_kind::pty: break;
        case input_kind::dev_null: {
            const int fd = open("/dev/null", O_RDONLY);
            dup2(fd, STDIN_FILENO);
            close(fd);
            break;
        }
        case input_kind::pipe_with_data: dup2(input_pipe, STDIN_FILENO); break;
        case input_kind::closed: close(STDIN_FILENO); break;
    }
    if (input_pipe >= 0) close(input_pipe);
    // An ignored signal stays ignored across execve, whereas a handler would be reset to the
    // default.
    for (const int sig : setup.ignored_signals) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(sig, &ignore, nullptr);
    }
    if (!setup.stdout_file.empty()) {
        // Opened after the chdir above, so a relative path is taken from setup.directory.
        const int fd = open(setup.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    execve(argv[0], argv, envp);
    _exit(127);
}

}  // namespace

pty_session start_on_pty(const pty_setup& setup) {
    // The argument and environment lists are built before the fork, because allocating memory in
    // the child is not async-signal-safe.
    std::vector<std::string> args{setup.program};
    args.insert(args.end(), setup.arguments.begin(), setup.arguments.end());
    std::vector<std::string> env = session_environment(setup);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);

    int input_pipe = -1;
    if (setup.input == input_kind::pipe_with_data) {
        int ends[2];
        if (pipe(ends) == 0) {
            // Three bytes fit in an empty pipe, so this does not block although nobody reads yet.
            // With the write end closed, the program reads "abc" and then the end of its input.
            if (write(ends[1], "abc", 3) != 3) close(ends[0]);
            close(ends[1]);
            input_pipe = ends[0];
        }
    }
    pty_session session;
    session.before = default_pty_termios();
    termios start = session.before;
    // Only start is changed; session.before keeps the default settings even when the program
    // starts in noncanonical mode.
    if (setup.start_noncanonical) start.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    winsize size{setup.rows, setup.columns, 0, 0};
    int slave = -1;
    if (openpty(&session.master, &slave, nullptr, &start, &size) != 0) return session;
    // Typed before the program exists, so it is surely waiting when the program first looks.
    if (!setup.typed_before.empty() &&
        write(session.master, setup.typed_before.data(), setup.typed_before.size()) !=
            static_cast<ssize_t>(setup.typed_before.size())) {
        close(slave);
        return session;
    }
    session.pid = fork();
    if (session.pid == 0) {
        close(session.master);
        exec_program(setup, slave, input_pipe, argv.data(), envp.data());
    }
    // The master reports the end of the session only when no slave descriptor is left open, so the
    // parent must not keep its own.
    close(slave);
    if (input_pipe >= 0) close(input_pipe);
    return session;
}

namespace {
// Counts without overlap: "aaa" holds "aa" once. The needle must not be empty, or the search would
// never move on.
std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}
}  // namespace

bool has_exited(const pty_session& session) {
    if (session.pid <= 0) return true;
    siginfo_t info{};
    // WNOWAIT leaves the child to be reaped by finish. While the child still runs, waitid returns
    // 0 and si_pid stays 0; an error, such as a child already reaped, counts as exited.
    return waitid(P_PID, static_cast<id_t>(session.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == session.pid;
}

bool read_until(pty_session& session, const std::string& needle, const std::function<bool()>& gone) {
    // An empty needle becomes a count of 0, which matches nothing and so reads until the program
    // is gone or the time is up.
    return read_until_count(session, needle, needle.empty() ? 0 : 1, gone);
}

bool read_until_count(pty_session& session, const std::string& needle, std::size_t count, const std::function<bool()>& gone) {
    // Each round counts as 50 ms even if output came at once, so the limit is on rounds rather
    // than on measured time.
    for (int waited = 0; waited < give_up_ms; waited += 50) {
        // Searches all the output since the start, so a needle split over two reads is found. Text
        // from before this call counts as well: to wait for a second appearance, ask for a count
        // of 2.
        if (count > 0 && occurrences(session.output, needle) >= count) return true;
        pollfd ready{session.master, POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0) {
            // Nothing came for a while: if nothing more can come, the needle never will. (What
            // the program wrote before it ended has been read by now: the master held it.)
            if (has_exited(session) || (gone && gone())) return false;
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(session.master, buffer, sizeof buffer);
        if (n <= 0) return false;  // EIO: the program has closed the pty
        session.output.append(buffer, static_cast<std::size_t>(n));
    }
    return false;
}

int finish(pty_session& session) {
    // Drained first, since a program blocked on writing to a full terminal could not exit.
    read_until(session, "");
    int status = 0;
    for (int waited = 0;; waited += 10) {
        const pid_t done = waitpid(session.pid, &status, WNOHANG);
        if (done == session.pid) break;
        if (waited >= give_up_ms) {
            kill(session.pid, SIGKILL);
            waitpid(session.pid, &status, 0);
            // Marks a program that had to be killed; otherwise the caller gets the raw wait
            // status, to be taken apart with WIFEXITED and the like.
            status = -1;
            break;
        }
        usleep(10000);
    }
    // The settings the program left behind have to be read before the master is closed.
    tcgetattr(session.master, &session.after);
    close(session.master);
    session.master = -1;
    return status;
}

// Sends sig once the program has been given part bytes of data and has begun to draw. The fifo
// stays open until then, so the program cannot take those bytes for its whole input. Returns the
// status from finish, or -1 if the program never got as far as the signal.
int signal_mid_run(pty_session& session, const pty_setup& setup, const std::filesystem::path& fifo,
                   const std::vector<std::uint8_t>& data, std::size_t part, int sig) {
    std::filesystem::remove(fifo);
    if (mkfifo(fifo.c_str(), 0600) != 0) return -1;
    session = start_on_pty(setup);
    const int feed = open_fifo_for_writing(fifo, [&session] { return has_exited(session); });
    const bool fed = feed >= 0 && feed_fifo(feed, data.data(), part);
    // The bar's medium shade in UTF-8.
    const bool drawing = fed && read_until(session, "\xE2\x96\x92", [feed] { return fifo_reader_gone(feed); });
    // The signal is pending before kill returns, so the program meets it before it could see the
    // end of its input.
    if (drawing) kill(session.pid, sig);
    if (feed >= 0) close(feed);
    // Runs even when no signal was sent, so that the child is reaped and the master closed on this
    // path too.
    const int status = finish(session);
    return drawing ? status : -1;
}

int open_fifo_for_writing(const std::filesystem::path& fifo, const std::function<bool()>& gone) {
    for (int waited = 0; waited < give_up_ms; waited += 10) {
        // Non-blocking, so a program that never opens it cannot hang the test.
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            // Back to blocking, so that a write to a full fifo waits for the reader instead of
            // failing with EAGAIN.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        // ENXIO means that no reader has opened the fifo yet, the one error worth another try.
        if (errno != ENXIO || (gone && gone())) return -1;
        usleep(10000);
    }
    return -1;
}

bool feed_fifo(int fd, const void* data, std::size_t size) {
    // SIGPIPE blocked in this thread, and the one a write to a reader gone raises taken back, so
    // that such a write fails with EPIPE instead of ending the test without a word.
    sigset_t pipe_signal;
    sigset_t before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    const auto* bytes = static_cast<const char*>(data);
    bool broken = false;
    bool fed = true;
    while (size > 0) {
        const ssize_t wrote = write(fd, bytes, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            broken = wrote < 0 && errno == EPIPE;
            fed = false;
            break;
        }
        // A write may take only some of the bytes; the loop goes on with the rest.
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    // If the caller had SIGPIPE blocked already, it is left pending, as one may have been waiting
    // before this call.
    if (broken && !sigismember(&before, SIGPIPE)) {
        const timespec no_wait{0, 0};
        sigtimedwait(&pipe_signal, nullptr, &no_wait);
    }
    // Restored only after the pending signal is taken, because unblocking SIGPIPE earlier would
    // deliver it.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return fed;
}

// Poll reports POLLERR on the write end once every read end is closed. The timeout of 0 makes this
// a look, not a wait, so it can serve as the gone check of the reading functions.
bool fifo_reader_gone(int fd) {
    pollfd state{fd, POLLOUT, 0};
    return poll(&state, 1, 0) == 1 && (state.revents & POLLERR) != 0;
}

// Compares field by field, so padding bytes in the structure cannot make equal settings differ.
bool same_termios(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

bool ends_with(const std::string& text, const std::string& tail) {
    // The size is checked first, as the unsigned subtraction would wrap for a text shorter than
    // the tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Makes escape sequences and line ends visible in test messages. A backslash is not doubled, so
// the result is for reading and cannot be turned back reliably.
std::string printable(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        if (c == '\x1b') {
            out += "\\e";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string repeat(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
}

std::string on_terminal(const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

}  // namespace zub_test
