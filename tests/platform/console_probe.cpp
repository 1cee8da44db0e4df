// A small program the pseudo-terminal tests run: it performs the console layer calls named on its
// command line, in order, and reports what it saw through stream writes.
//
//   open, close, mode (prints mode=full|plain), draw (a few console writes), hide, show,
//   text:T (stream write of T), key (prints key=0|1), waitkey (waits for key_waiting, prints
//   key=1), termios (prints the key-test flags of fd 0), read (reads fd 0, prints read=HEX),
//   waitinput (waits until fd 0 is readable), abort:PATH, ready (prints ready), sleep (waits for
//   a signal), job (runs the rest as a stopped-and-continued job, see run_job).
//
// Every wait gives up after a few seconds, so a fault in the layer cannot hang the tests.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace {

constexpr int give_up_ms = 10000;

void report(const std::string& line) { zub::stream_write(line + "\n"); }

void draw() {
    zub::console_clear_screen();
    zub::console_set_foreground(15);
    zub::console_set_background(1);
    zub::console_move(3, 2);
    zub::console_write("\xDA\xC4\xC4 title \xCD\xB1");
    zub::console_hide_cursor();
    zub::console_clear_rows(24, 25);
    zub::console_set_foreground(140);
    zub::console_write("status\r");
}

bool wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0;
}

void sleep_ms(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

void print_termios() {
    termios t{};
    if (tcgetattr(STDIN_FILENO, &t) != 0) {
        report("termios=none");
        return;
    }
    report("icanon=" + std::to_string((t.c_lflag & ICANON) != 0) +
           " echo=" + std::to_string((t.c_lflag & ECHO) != 0) +
           " isig=" + std::to_string((t.c_lflag & ISIG) != 0) +
           " vmin=" + std::to_string(t.c_cc[VMIN]) + " vtime=" + std::to_string(t.c_cc[VTIME]));
}

void read_input() {
    if (!wait_readable(STDIN_FILENO, give_up_ms)) {
        report("read=none");
        return;
    }
    unsigned char buffer[16];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    std::string hex;
    for (ssize_t i = 0; i < n; ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", buffer[i]);
        hex += digits;
    }
    report("read=" + hex);
}

int run(int first, int argc, char** argv);

// Plays a job-control shell: the rest of the actions run in a child that is the terminal's
// foreground process group, so ^Z really stops it. When it stops, reports whether the terminal
// was given back as it was before the child started, then continues it.
int run_job(int first, int argc, char** argv) {
    termios before{};
    tcgetattr(STDIN_FILENO, &before);
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        return run(first, argc, argv);
    }
    setpgid(child, child);
    tcsetpgrp(STDIN_FILENO, child);
    signal(SIGTTOU, SIG_IGN);  // we write to the terminal from the background
    int status = 0;
    for (;;) {
        if (waitpid(child, &status, WUNTRACED) < 0) return 2;
        if (!WIFSTOPPED(status)) break;
        termios now{};
        tcgetattr(STDIN_FILENO, &now);
        const bool same = now.c_lflag == before.c_lflag && now.c_iflag == before.c_iflag &&
                          std::memcmp(now.c_cc, before.c_cc, sizeof now.c_cc) == 0;
        const std::string line = std::string("stopped restored=") + (same ? "1" : "0") + "\n";
        write(STDOUT_FILENO, line.data(), line.size());
        kill(child, SIGCONT);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

int run(int first, int argc, char** argv) {
    for (int i = first; i < argc; ++i) {
        const std::string_view action = argv[i];
        if (action == "open") {
            zub::console_open();
        } else if (action == "close") {
            zub::console_close();
        } else if (action == "mode") {
            report(zub::console_is_full() ? "mode=full" : "mode=plain");
        } else if (action == "draw") {
            draw();
        } else if (action == "hide") {
            zub::console_hide_cursor();
        } else if (action == "show") {
            zub::console_show_cursor();
        } else if (action.starts_with("text:")) {
            if (!zub::stream_write_cp437(action.substr(5))) return 4;
        } else if (action == "key") {
            report(zub::key_waiting() ? "key=1" : "key=0");
        } else if (action == "waitkey") {
            int waited = 0;
            while (!zub::key_waiting() && waited < give_up_ms) {
                sleep_ms(10);
                waited += 10;
            }
            report(waited < give_up_ms ? "key=1" : "key=timeout");
        } else if (action == "termios") {
            print_termios();
        } else if (action == "read") {
            read_input();
        } else if (action == "waitinput") {
            if (!wait_readable(STDIN_FILENO, give_up_ms)) return 5;
        } else if (action.starts_with("abort:")) {
            zub::console_set_abort_file(argv[i] + 6);
        } else if (action == "ready") {
            report("ready");
        } else if (action == "sleep") {
            for (int waited = 0; waited < give_up_ms; waited += 10) sleep_ms(10);
            return 3;
        } else if (action == "job") {
            return run_job(i + 1, argc, argv);
        } else {
            std::fprintf(stderr, "console_probe: unknown action %s\n", argv[i]);
            return 2;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(1, argc, argv); }
