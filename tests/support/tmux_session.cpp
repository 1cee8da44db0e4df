/*
 * Drives a private tmux server through its command line and turns what it prints into rows or
 * cells. The helpers share one wrapper, which picks the server by the session's socket name; the
 * screen and the end-of-command mark live in that server, not in the session object. A test starts
 * a command first, then waits for its end or for some screen content, and then captures. The
 * session's destructor ends the server.
 */
#include "tests/support/tmux_session.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/program_runner.h"

namespace zub_test {

namespace {

run_result tmux(const tmux_session& session, std::vector<std::string> arguments) {
    // timeout stops a tmux call that hangs for 30 seconds and then exits nonzero, which the
    // callers see as failure. -L selects the session's own server, and -f /dev/null keeps the
    // user's configuration out of the tests.
    arguments.insert(arguments.begin(), {"30", "tmux", "-u", "-L", session.socket, "-f", "/dev/null"});
    return run_program("/usr/bin/timeout", arguments, {});
}

// Together with the process id this keeps socket names apart, both within one test program and
// between programs running at once.
std::atomic<int> sessions_made{0};

constexpr int give_up_ms = 30000;  // only ever reached when something is broken
constexpr int poll_ms = 50;

// Applies one SGR parameter list to the cell style that capture-pane carries from cell to cell.
void apply_sgr(const std::string& parameters, screen_cell& style) {
    std::vector<int> values;
    int value = 0;
    bool any = false;
    // The added semicolon closes the last number. An empty parameter counts as 0, so a bare ESC[m
    // is a reset, and "1;31" gives 1 and 31: bold with foreground 1.
    for (const char c : parameters + ";") {
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            any = true;
        } else {
            values.push_back(any ? value : 0);
            value = 0;
            any = false;
        }
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int v = values[i];
        if (v == 0) {
            style = screen_cell{};
        } else if (v == 1) {
            style.bold = true;
        } else if (v == 5) {
            style.blink = true;
        } else if (v == 22) {
            style.bold = false;
        } else if (v == 25) {
            style.blink = false;
        } else if ((v >= 2 && v <= 9) || v == 23 || v == 24 || v == 27 || v == 28 || v == 29) {
            // The codes below 10 set the shared flag and those from 23 up clear it: 3 turns it on,
            // 23 off. Blink, 5, was taken by an earlier branch.
            style.other = v < 10;
        } else if (v >= 30 && v <= 37) {
            style.foreground = v - 30;
        } else if (v == 39) {
            style.foreground = -1;
        } else if (v >= 40 && v <= 47) {
            style.background = v - 40;
        } else if (v == 49) {
            style.background = -1;
        } else if (v >= 90 && v <= 97) {
            // Bright colours follow the eight plain ones: 91 becomes 9, the same number that
            // 38;5;9 gives.
            style.foreground = v - 90 + 8;
        } else if (v >= 100 && v <= 107) {
            style.background = v - 100 + 8;
        } else if ((v == 38 || v == 48) && i + 2 < values.size() && values[i + 1] == 5) {
            (v == 38 ? style.foreground : style.background) = values[i + 2];
            // Passes over the 5 and the colour number; otherwise the 5 in 38;5;208 would be read
            // as blink.
            i += 2;
        } else {
            style.other = true;  // anything the screens never ask for
        }
    }
}

std::size_t utf8_length(unsigned char lead) {
    // Tested from the highest range down: 0xE2 is below 0xF0 but not below 0xE0, so its character
    // has 3 bytes.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// capture-pane -e sends a change of style only where it changes, across rows as well, and leaves
// out the blank cells at the end of a row.
screen_cells parse_capture(const std::string& captured, int columns, int rows) {
    // Every cell starts as an unreported default blank, and those tmux leaves out stay that way.
    screen_cells screen(static_cast<std::size_t>(rows), std::vector<screen_cell>(static_cast<std::size_t>(columns)));
    screen_cell style;
    std::size_t row = 0, column = 0;
    for (std::size_t at = 0; at < captured.size() && row < screen.size();) {
        const char c = captured[at];
        if (c == '\x1b' && at + 1 < captured.size() && captured[at + 1] == '[') {
            // The search is for the letter that ends the sequence. Only m changes the style; the
            // others are passed over without using up a column. With no ending letter, parsing
            // stops and keeps the cells read so far.
            const std::size_t end = captured.find_first_of("ABCDEFGHJKSTfhlmnr", at + 2);
            if (end == std::string::npos) break;
            if (captured[end] == 'm') apply_sgr(captured.substr(at + 2, end - at - 2), style);
            at = end + 1;
            continue;
        }
        if (c == '\n') {
            ++row;
            column = 0;
            ++at;
            continue;
        }
        const std::size_t length = utf8_length(static_cast<unsigned char>(c));
        // Characters past the requested width are dropped, but the position still moves on so that
        // the row's newline is found. Each character counts as one column.
        if (column < screen[row].size()) {
            screen_cell& cell = screen[row][column];
            cell = style;
            cell.glyph = captured.substr(at, length);
            cell.reported = true;
        }
        ++column;
        at += length;
    }
    return screen;
}

}  // namespace

tmux_session::tmux_session()
    : socket("zub-test-" + std::to_string(getpid()) + "-" + std::to_string(sessions_made++)) {}

tmux_session::~tmux_session() {
    // The path must be asked for while the server still runs. It comes back with a newline, cut
    // off below, and is unlinked only if it contains this session's socket name.
    const std::string path = tmux(*this, {"display-message", "-p", "#{socket_path}"}).output;
    tmux(*this, {"kill-server"});
    // The server leaves its socket behind; one a test is not worth keeping.
    if (path.size() > 1 && path.find(socket) != std::string::npos) unlink(path.substr(0, path.size() - 1).c_str());
}

bool tmux_start(tmux_session& session, const std::string& command, int columns, int rows) {
    // The command marks and signals its end; the sleep keeps the pane, untouched, until the server ends.
    const std::string tmux_call = "tmux -L " + session.socket;
    // Semicolons let the marking run whatever status the command returns. The option is set before
    // the signal, so a test woken by the signal already finds it set.
    const std::string script = command + "; " + tmux_call + " set-option -g @command_ended 1; " + tmux_call + " wait-for -S done; sleep 600";
    // The session is detached, so the test needs no terminal of its own. Success means that the
    // session was created, not that the command succeeded.
    return tmux(session, {"new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows), script})
               .exit_status == 0;
}

// tmux remembers a signal sent while nobody waits, so a command that ended before this call does
// not leave it hanging.
bool tmux_wait_until_done(tmux_session& session) { return tmux(session, {"wait-for", "done"}).exit_status == 0; }

std::vector<std::string> tmux_capture(tmux_session& session, bool with_attributes) {
    std::vector<std::string> arguments = {"capture-pane", "-p"};
    if (with_attributes) arguments.push_back("-e");
    const std::string screen = tmux(session, arguments).output;
    std::vector<std::string> rows;
    std::size_t start = 0;
    for (std::size_t end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string row = screen.substr(start, end - start);
        // On a blank row the search gives npos, and npos + 1 is 0, so the whole row is erased.
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
    }
    return rows;
}

// Until the script sets the option it expands to nothing, which does not equal "1".
bool tmux_command_ended(tmux_session& session) { return tmux_query(session, "#{@command_ended}") == "1"; }

bool tmux_wait_for(tmux_session& session, const std::function<bool(const std::vector<std::string>&)>& ready,
                   std::vector<std::string>& rows, const std::function<bool()>& gone) {
    // With 50 ms between looks, this makes at most 600 rounds.
    for (int waited = 0; waited < give_up_ms; waited += poll_ms) {
        rows = tmux_capture(session);
        if (ready(rows)) return true;
        // An empty function must not be called, hence the test of gone first.
        if (tmux_command_ended(session) || (gone && gone())) {
            // Nothing will change any more, once tmux has shown the last of the output: a last
            // look when two captures agree.
            for (int settle = 0; settle < 10; ++settle) {
                std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
                const std::vector<std::string> again = tmux_capture(session);
                // Compared before rows is overwritten. Ten rounds bound the settling to about half
                // a second of sleep, after which the last capture decides the result.
                const bool settled = again == rows;
                rows = again;
                if (settled) break;
            }
            return ready(rows);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
    return false;
}

std::string screen_text(const std::vector<std::string>& rows) {
    std::string text = "the screen:\n";
    // The leading bar keeps blank rows visible in the message.
    for (const std::string& row : rows) text += "|" + row + "\n";
    return text;
}

screen_cells tmux_capture_cells(tmux_session& session, int columns, int rows) {
    // Takes the raw output, as tmux_capture would trim blanks that tmux did report. The size
    // should match the one given to tmux_start.
    return parse_capture(tmux(session, {"capture-pane", "-p", "-e"}).output, columns, rows);
}

std::string tmux_query(tmux_session& session, const std::string& format) {
    std::string answer = tmux(session, {"display-message", "-p", format}).output;
    // display-message ends its answer with a newline; only that one is removed.
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
}

bool tmux_type(tmux_session& session, const std::string& text, bool as_key) {
    std::vector<std::string> arguments = {"send-keys"};
    // With -l, "Enter" is typed as five letters; without it, tmux looks the word up as a key name.
    if (!as_key) arguments.push_back("-l");
    arguments.push_back(text);
    return tmux(session, arguments).exit_status == 0;
}

bool tmux_reset(tmux_session& session) { return tmux(session, {"send-keys", "-R"}).exit_status == 0; }

}  // namespace zub_test
