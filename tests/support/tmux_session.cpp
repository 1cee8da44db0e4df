#include "tests/support/tmux_session.h"

#include <unistd.h>

#include <atomic>

#include "tests/support/program_runner.h"

namespace zub_test {

namespace {

run_result tmux(const tmux_session& session, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"30", "tmux", "-u", "-L", session.socket, "-f", "/dev/null"});
    return run_program("/usr/bin/timeout", arguments, {});
}

std::atomic<int> sessions_made{0};

}  // namespace

tmux_session::tmux_session()
    : socket("zub-test-" + std::to_string(getpid()) + "-" + std::to_string(sessions_made++)) {}

tmux_session::~tmux_session() { tmux(*this, {"kill-server"}); }

bool tmux_start(tmux_session& session, const std::string& command, int columns, int rows) {
    // The command signals its end; the sleep keeps the pane, untouched, until the server ends.
    const std::string script = command + "; tmux -L " + session.socket + " wait-for -S done; sleep 600";
    return tmux(session, {"new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows), script})
               .exit_status == 0;
}

bool tmux_wait_until_done(tmux_session& session) { return tmux(session, {"wait-for", "done"}).exit_status == 0; }

std::vector<std::string> tmux_capture(tmux_session& session, bool with_attributes) {
    std::vector<std::string> arguments = {"capture-pane", "-p"};
    if (with_attributes) arguments.push_back("-e");
    const std::string screen = tmux(session, arguments).output;
    std::vector<std::string> rows;
    std::size_t start = 0;
    for (std::size_t end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string row = screen.substr(start, end - start);
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
    }
    return rows;
}

}  // namespace zub_test
