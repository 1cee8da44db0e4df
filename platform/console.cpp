#include "platform/console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console_text.h"

namespace zub {

namespace {

constexpr int screen_columns = 80;
constexpr int screen_rows = 25;

// Everything the signal handlers look at is a flag or a fixed buffer, so they never allocate. The
// normal code changes that state only with the handled signals blocked, so a handler never sees it
// half-written and never cuts an escape sequence in two.
bool opened = false;
volatile sig_atomic_t full = 0;            // full-screen drawing in use
volatile sig_atomic_t keyboard_taken = 0;  // fd 0 is in the key-test mode, saved_termios is valid
volatile sig_atomic_t cursor_hidden = 0;
volatile sig_atomic_t region_set = 0;      // scrolling region 1..25 on a taller terminal
int console_fd = -1;
bool console_fd_owned = false;             // opened /dev/tty ourselves
bool stdout_is_console = false;
int colour_count = 8;
bool utf8_locale = false;
bool locale_checked = false;
int current_foreground = -1;               // -1: the terminal's default, as found
int current_background = -1;

termios saved_termios;
termios key_termios;

// Written verbatim by the handlers and by console_close.
char restore_sequence[64];
std::size_t restore_length = 0;
char current_sgr[48];
std::size_t current_sgr_length = 0;
char abort_path[4096];

sigset_t handled_signals;

// These end the process: restore, remove the abort file, then die by the same signal. SIGQUIT and
// SIGPIPE are not promised by the header but leave the terminal just as broken if not handled.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR) continue;
            return;  // nothing sensible to do about a broken terminal
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
}

void write_literal(int fd, const char* text) { write_all(fd, text, std::strlen(text)); }

// Async-signal-safe: gives the terminal back without touching our flags.
void give_terminal_back() {
    if (full != 0) write_all(console_fd, restore_sequence, restore_length);
    if (keyboard_taken != 0) tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
}

void make_key_termios() {
    key_termios = saved_termios;
    key_termios.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    key_termios.c_cc[VMIN] = 1;
    key_termios.c_cc[VTIME] = 0;
}

// Async-signal-safe: the state console_open set up, and the screen state in force now.
void take_terminal_again() {
    if (keyboard_taken != 0 && tcgetattr(STDIN_FILENO, &saved_termios) == 0) {
        // Read again: the user may have changed the settings with stty while we were stopped.
        make_key_termios();
        tcsetattr(STDIN_FILENO, TCSANOW, &key_termios);
    }
    if (full != 0) {
        if (region_set != 0) write_literal(console_fd, "\x1b[1;25r");
        write_literal(console_fd, "\x1b" "8");
        write_all(console_fd, current_sgr, current_sgr_length);
        if (cursor_hidden != 0) write_literal(console_fd, "\x1b[?25l");
    }
}

// Async-signal-safe.
void set_handler(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = handled_signals;
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
}

void unblock_signal(int sig) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
}

void on_ending_signal(int sig) {
    give_terminal_back();
    if (abort_path[0] != '\0') unlink(abort_path);
    set_handler(sig, SIG_DFL);
    unblock_signal(sig);
    raise(sig);  // dies here, so the parent sees the signal as the cause
}

void on_stop_signal(int sig) {
    const int saved_errno = errno;
    if (full != 0) write_literal(console_fd, "\x1b" "7");  // the cursor to come back to
    give_terminal_back();
    set_handler(sig, SIG_DFL);
    unblock_signal(sig);
    raise(sig);  // stops here until SIGCONT
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_BLOCK, &one, nullptr);  // the handler's mask is back in force on return anyway
    set_handler(sig, on_stop_signal);
    take_terminal_again();
    errno = saved_errno;
}

// A handler only where the signal is not ignored: a run under nohup, or started in the background
// by a shell without job control, must keep ignoring what it was told to ignore.
void install_handler(int sig, void (*handler)(int)) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
    set_handler(sig, handler);
}

void make_handled_signals() {
    static bool made = false;
    if (made) return;
    made = true;
    sigemptyset(&handled_signals);
    for (const int sig : ending_signals) sigaddset(&handled_signals, sig);
    sigaddset(&handled_signals, SIGTSTP);
}

sigset_t block_handled() {
    make_handled_signals();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &handled_signals, &old);
    return old;
}

void unblock_handled(const sigset_t& old) { sigprocmask(SIG_SETMASK, &old, nullptr); }

bool codeset_is_utf8(const char* codeset) {
    std::string name;
    for (const char* p = codeset; *p != '\0'; ++p) {
        if (*p != '-' && *p != '_') name += static_cast<char>(*p | 0x20);  // lower case letters
    }
    return name == "utf8";
}

bool output_is_utf8() {
    if (!locale_checked) {
        locale_checked = true;
        std::setlocale(LC_CTYPE, "");
        utf8_locale = codeset_is_utf8(nl_langinfo(CODESET));
    }
    return utf8_locale;
}

// One console write: the bytes go out whole, with the state that goes with them, before any
// handler can run.
void console_send(const std::string& bytes) {
    const sigset_t old = block_handled();
    write_all(console_fd, bytes.data(), bytes.size());
    unblock_handled(old);
}

void send_attributes() {
    const std::string sgr = sgr_sequence(current_foreground, current_background, colour_count);
    const sigset_t old = block_handled();
    std::memcpy(current_sgr, sgr.data(), sgr.size());  // at most "\x1b[0;1;5;37;47m"
    current_sgr_length = sgr.size();
    write_all(console_fd, sgr.data(), sgr.size());
    unblock_handled(old);
}

void set_cursor_hidden(bool hidden) {
    const sigset_t old = block_handled();
    cursor_hidden = hidden ? 1 : 0;
    write_literal(console_fd, hidden ? "\x1b[?25l" : "\x1b[?25h");
    unblock_handled(old);
}

int clamp(int value, int low, int high) { return value < low ? low : (value > high ? high : value); }

std::string cursor_to(int column, int row) {
    return "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
}

void build_restore_sequence() {
    std::string restore;
    // DECSTBM homes the cursor; save and restore it around the reset so the shell's prompt comes
    // out where the program left off. The SGR reset must follow ESC 8, which restores attributes.
    if (region_set != 0) restore += "\x1b" "7" "\x1b[r" "\x1b" "8";
    restore += "\x1b[0m\x1b[?25h";
    std::memcpy(restore_sequence, restore.data(), restore.size());
    restore_length = restore.size();
}

void choose_console() {
    const char* term = std::getenv("TERM");
    if (!term_can_draw(term)) return;
    int fd = -1;
    bool owned = false;
    if (isatty(STDOUT_FILENO) != 0) {
        fd = STDOUT_FILENO;
    } else {
        fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        owned = true;
    }
    if (fd < 0) return;
    winsize size {};
    int rows = 0;
    if (ioctl(fd, TIOCGWINSZ, &size) == 0) {
        rows = size.ws_row;
        if (!size_can_draw(size.ws_col, size.ws_row)) {
            if (owned) ::close(fd);
            return;
        }
    }
    console_fd = fd;
    console_fd_owned = owned;
    stdout_is_console = fd == STDOUT_FILENO;
    colour_count = terminal_colour_count(term, std::getenv("COLORTERM"));
    region_set = rows > screen_rows ? 1 : 0;
    build_restore_sequence();
    full = 1;
    // Keep the layout to the top 80x25, so a newline on row 25 scrolls just those rows.
    if (region_set != 0) write_literal(console_fd, "\x1b[1;25r");
}

void take_keyboard() {
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &saved_termios) != 0) return;
    make_key_termios();
    // TCSANOW, not TCSAFLUSH: a key typed before we started must stay for key_waiting.
    if (tcsetattr(STDIN_FILENO, TCSANOW, &key_termios) == 0) keyboard_taken = 1;
}

}  // namespace

void console_open() {
    if (opened) return;
    opened = true;
    output_is_utf8();

    // Blocked until all the state is in place, so an early signal still restores everything.
    const sigset_t old = block_handled();
    for (const int sig : ending_signals) install_handler(sig, on_ending_signal);
    choose_console();
    take_keyboard();
    if (full != 0 || keyboard_taken != 0) install_handler(SIGTSTP, on_stop_signal);
    std::atexit(console_close);
    unblock_handled(old);
}

void console_close() {
    if (!opened) return;
    const sigset_t old = block_handled();
    give_terminal_back();
    if (full != 0 && console_fd_owned) ::close(console_fd);
    full = 0;
    keyboard_taken = 0;
    console_fd = -1;
    unblock_handled(old);
}

bool console_is_full() { return full != 0; }

bool console_utf8() { return output_is_utf8(); }

void console_clear_screen() {
    if (full == 0) return;
    console_send("\x1b[2J\x1b[H");
}

void console_clear_rows(int first_row, int last_row) {
    if (full == 0) return;
    first_row = clamp(first_row, 1, screen_rows);
    last_row = clamp(last_row, 1, screen_rows);
    std::string bytes;
    for (int row = first_row; row <= last_row; ++row) bytes += cursor_to(1, row) + "\x1b[2K";
    bytes += cursor_to(1, first_row);
    console_send(bytes);
}

void console_set_foreground(int colour) {
    if (full == 0) return;
    colour &= 128 | 15;
    if (colour == current_foreground) return;
    current_foreground = colour;
    send_attributes();
}

void console_set_background(int colour) {
    if (full == 0) return;
    colour &= 7;
    if (colour == current_background) return;
    current_background = colour;
    send_attributes();
}

void console_move(int column, int row) {
    if (full == 0) return;
    console_send(cursor_to(clamp(column, 1, screen_columns), clamp(row, 1, screen_rows)));
}

void console_hide_cursor() {
    if (full != 0) set_cursor_hidden(true);
}

void console_show_cursor() {
    if (full != 0) set_cursor_hidden(false);
}

void console_write(std::string_view cp437_text) {
    if (full == 0) return;
    console_send(cp437_to_output(cp437_text, output_is_utf8()));
}

namespace {
bool stream_send(const std::string& text) {
    // On the drawing terminal a handler must not land inside a UTF-8 character either.
    const bool on_console = full != 0 && stdout_is_console;
    sigset_t old;
    sigemptyset(&old);
    if (on_console) old = block_handled();
    bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    ok = std::fflush(stdout) == 0 && ok;
    if (on_console) unblock_handled(old);
    // Redirected: show the same text on the terminal, so the screen looks as it would without.
    if (full != 0 && !stdout_is_console) console_send(text);
    return ok;
}
}  // namespace

bool stream_write(std::string_view text) { return stream_send(plain_to_output(text)); }

bool stream_write_cp437(std::string_view cp437_text) {
    return stream_send(cp437_to_output(cp437_text, output_is_utf8()));
}

bool key_waiting() {
    // Asked once: the callers test for a key before every band, and standard input stays what it was.
    static const bool keyboard_is_terminal = isatty(STDIN_FILENO) != 0;
    if (!keyboard_is_terminal) return false;
    pollfd input {STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, 0) > 0 && (input.revents & POLLIN) != 0;
}

void console_set_abort_file(const char* path) {
    const sigset_t old = block_handled();
    abort_path[0] = '\0';
    // A path that does not fit is dropped rather than cut: a cut path could name another file.
    if (path != nullptr && std::strlen(path) < sizeof abort_path) {
        std::memcpy(abort_path, path, std::strlen(path) + 1);
    }
    unblock_handled(old);
}

}  // namespace zub
