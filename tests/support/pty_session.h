#pragma once
// Runs a program on a pseudo-terminal of a chosen size, as a user at a terminal would, and collects
// what it wrote to the terminal and the terminal settings it left behind.
#include <termios.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zub_test {

enum class input_kind { pty, dev_null, pipe_with_data, closed };

struct pty_setup {
    std::string program;
    std::vector<std::string> arguments;
    std::string directory;                // working directory; empty: the test's own
    const char* term = "xterm-256color";  // nullptr: TERM unset
    const char* locale = "C.UTF-8";
    unsigned short columns = 80;
    unsigned short rows = 25;
    input_kind input = input_kind::pty;
    std::string stdout_file;           // empty: standard output is the pty too
    bool start_noncanonical = false;   // the pty starts without ICANON and ECHO
    std::string typed_before;          // put on the terminal's input before the program starts
    std::vector<std::string> environment;  // NAME=VALUE set, or NAME alone removed
    std::vector<int> ignored_signals;  // ignored when the program starts, as under nohup
};

struct pty_session {
    pid_t pid = -1;
    int master = -1;
    std::string output;  // everything read from the master so far
    termios before{};    // the pty's settings when the program started
    termios after{};     // and when it had ended
};

inline constexpr int give_up_ms = 10000;  // only ever reached when something is broken

pty_session start_on_pty(const pty_setup& setup);

// True once the program has ended; it is not reaped, so finish still gets its status.
bool has_exited(const pty_session& session);

// Appends what the master has to output until needle has appeared (true), or until no more can
// come: the pty closed, the program ended and its output is read, gone() holds (when given), or
// the time ran out (false). A test that waits for something its program can no longer write
// fails at once, with the output as it stands.
bool read_until(pty_session& session, const std::string& needle, const std::function<bool()>& gone = {});

// The same, until needle has appeared count times.
bool read_until_count(pty_session& session, const std::string& needle, std::size_t count,
                      const std::function<bool()>& gone = {});

// Reads the rest of the output, reaps the program and takes the pty's final settings. Returns the
// wait status, or -1 if the program had to be killed.
int finish(pty_session& session);

// Starts the program with its input file a FIFO at fifo, feeds it the first part bytes of data, waits
// for the bar's first cell and sends sig; the program is then stuck waiting for the rest, and the
// FIFO is closed once the signal is sent (a program that outlives the signal then ends at once, on
// a short input). Returns the wait status, or -1 when the FIFO could not be made or fed, or no cell
// came.
int signal_mid_run(pty_session& session, const pty_setup& setup, const std::filesystem::path& fifo,
                   const std::vector<std::uint8_t>& data, std::size_t part, int sig);

// Opens the FIFO for writing once a reader has it open (up to give_up_ms); -1 if none came, or at
// once when gone() (if given) holds: the program that was to read it has ended.
int open_fifo_for_writing(const std::filesystem::path& fifo, const std::function<bool()>& gone = {});

// Writes all the bytes to a pipe or FIFO. False when the reader has gone (EPIPE, with no SIGPIPE
// raised in the test) or the write failed otherwise.
bool feed_fifo(int fd, const void* data, std::size_t size);

// True when the pipe or FIFO written through fd has no reader left: its program has closed it,
// most likely by ending.
bool fifo_reader_gone(int fd);

bool same_termios(const termios& a, const termios& b);
bool ends_with(const std::string& text, const std::string& tail);
std::string printable(const std::string& bytes);  // ESC, CR and LF spelled out

// What the programs write on a terminal, for the terminal tests.
inline const std::string medium_shade_utf8 = "\xE2\x96\x92";  // a bar cell in UTF-8
inline const std::string restore_tail = "\x1b[0m\x1b[?25h";   // cursor shown, colours reset
inline const std::string scale_line = "0                  25                  50                  75                100";

// count copies of text one after the other.
std::string repeat(const std::string& text, int count);

// Newlines as the terminal shows them (the pty turns each into CR LF).
std::string on_terminal(const std::string& text);

}  // namespace zub_test
