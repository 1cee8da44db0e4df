#pragma once
// A program run inside tmux, a real terminal emulator, and the screen it left, cell by cell.
#include <functional>
#include <string>
#include <vector>

namespace zub_test {

struct tmux_session {
    std::string socket;  // a tmux server of the test's own
    tmux_session();
    ~tmux_session();     // ends the server
    tmux_session(const tmux_session&) = delete;
    tmux_session& operator=(const tmux_session&) = delete;
};

// Starts the shell command in a new window of columns x rows. The pane stays as the command left it.
bool tmux_start(tmux_session& session, const std::string& command, int columns = 80, int rows = 25);

// Waits (up to 30 s) until the command started by tmux_start has ended.
bool tmux_wait_until_done(tmux_session& session);

// True once the command started by tmux_start has ended; its screen can no longer change.
bool tmux_command_ended(tmux_session& session);

// The screen's rows, trailing blanks dropped; with_attributes keeps the SGR sequences of each cell.
std::vector<std::string> tmux_capture(tmux_session& session, bool with_attributes = false);

// Captures the screen until ready(rows) holds (true), or until it never will: the command has ended,
// gone() holds (when given: what the screen waits for can no longer come), or 30 s have passed
// (false). rows is left holding the last capture, for the failure message (see screen_text).
bool tmux_wait_for(tmux_session& session, const std::function<bool(const std::vector<std::string>&)>& ready,
                   std::vector<std::string>& rows, const std::function<bool()>& gone = {});

// Captured rows as one text, for a failure message.
std::string screen_text(const std::vector<std::string>& rows);

// One cell as tmux holds it. Colours are SGR colour numbers: 0..7 from 30..37 / 40..47, 8..15 from
// 90..97 / 100..107, -1 the terminal's default.
struct screen_cell {
    std::string glyph = " ";  // UTF-8
    int foreground = -1;
    int background = -1;
    bool bold = false;
    bool blink = false;
    bool other = false;       // any other attribute: dim, italic, underline, reverse, hidden, struck
    bool reported = false;    // false: beyond what tmux reports of the row, a blank whose colours it does not show
};
using screen_cells = std::vector<std::vector<screen_cell>>;

// The pane's cells, rows x columns, from `capture-pane -e`.
screen_cells tmux_capture_cells(tmux_session& session, int columns = 80, int rows = 25);

// A tmux format expanded for the pane, such as "#{cursor_flag}".
std::string tmux_query(tmux_session& session, const std::string& format);

// Types text on the pane's terminal, each byte as it is ("C-z", "Enter" and the like when as_key).
bool tmux_type(tmux_session& session, const std::string& text, bool as_key = false);

// Resets the pane's terminal to its first state and clears it, as between two runs.
bool tmux_reset(tmux_session& session);

}  // namespace zub_test
