#pragma once
// A program run inside tmux, a real terminal emulator, and the screen it left, cell by cell.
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

// The screen's rows, trailing blanks dropped; with_attributes keeps the SGR sequences of each cell.
std::vector<std::string> tmux_capture(tmux_session& session, bool with_attributes = false);

}  // namespace zub_test
