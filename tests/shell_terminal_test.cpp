// Both programs started from an interactive shell with job control in tmux, as a user starts them:
// whatever ends the run, the shell finds its terminal as it was (`stty -g` the same, the cursor
// shown, text in the default colours).
//
// The shell is dash, which neither edits the line nor saves and restores the terminal modes around
// a job itself, so it sees exactly what the program left behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <filesystem>
#include <thread>

#include "tests/support/program_runner.h"
#include "tests/support/pty_session.h"
#include "tests/support/tga_fixture.h"
#include "tests/support/tmux_session.h"

namespace {

using namespace zub_test;
using bytes = std::vector<std::uint8_t>;

bool write_all(int fd, const bytes& data, std::size_t from, std::size_t to) { return feed_fifo(fd, data.data() + from, to - from); }

// The row that starts with text, or -1.
int row_starting(const std::vector<std::string>& rows, const std::string& text) {
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (rows[row].starts_with(text)) return static_cast<int>(row);
    }
    return -1;
}

class ShellTerminal : public testing::Test {
protected:
    scratch_folder folder;
    tmux_session tmux;
    int checks = 0;
    std::string marker;  // what the shell echoes before the exit status of the last command

    void SetUp() override {
        const std::string shell = "cd '" + folder.path.string() + "' && PS1='$ ' TERM=screen LC_ALL=C.UTF-8 dash -i";
        ASSERT_TRUE(tmux_start(tmux, shell));
        std::vector<std::string> rows;
        ASSERT_TRUE(tmux_wait_for(tmux, [](const std::vector<std::string>& now) { return row_starting(now, "$") >= 0; }, rows))
            << "no prompt; " << screen_text(rows);
        // The modes the shell keeps while it runs a command, before any program has run.
        type_line("s=$(stty -g); echo SA\"\"VED");
        ASSERT_TRUE(wait_for_row("SAVED"));
    }

    void type_line(const std::string& line) {
        ASSERT_TRUE(tmux_type(tmux, line));
        ASSERT_TRUE(tmux_type(tmux, "Enter", true));
    }
    testing::AssertionResult wait_for_row(const std::string& start) {
        std::vector<std::string> rows;
        if (tmux_wait_for(tmux, [&start](const std::vector<std::string>& now) { return row_starting(now, start) >= 0; }, rows)) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << "no row starts with " << start << "; " << screen_text(rows);
    }
    // Types the command line on a fresh screen, followed by an echo of its exit status unless
    // echo_later: a shell drops the rest of a line whose command Ctrl-C ended.
    void start_command(const std::string& line, bool echo_later = false) {
        ASSERT_TRUE(tmux_reset(tmux));
        marker = "ENDED" + std::to_string(++checks) + "-";
        type_line(echo_later ? line : line + "; " + echo_status());
    }
    std::string echo_status() { return "echo " + marker.substr(0, 2) + "\"\"" + marker.substr(2) + "$?"; }
    // The command's exit status as the shell has it, once the shell has echoed it.
    std::string ended_status() {
        std::vector<std::string> rows;
        std::string status;
        const bool ended = tmux_wait_for(tmux, [this, &status](const std::vector<std::string>& now) {
            for (const std::string& row : now) {
                const std::size_t at = row.find(marker);
                if (at == std::string::npos) continue;
                const std::size_t digits = at + marker.size();
                status = row.substr(digits, row.find_first_not_of("0123456789", digits) - digits);
                return true;
            }
            return false;
        }, rows);
        return ended ? status : "(none; " + screen_text(rows) + ")";
    }
    // The bar of the program reading the FIFO written through feed; a program that has closed its
    // input will not draw it any more.
    void wait_for_bar(int feed) { EXPECT_TRUE(wait_for_row_containing("▒", [feed] { return fifo_reader_gone(feed); })); }
    testing::AssertionResult wait_for_row_containing(const std::string& text, const std::function<bool()>& gone = {}) {
        std::vector<std::string> rows;
        const bool found = tmux_wait_for(tmux, [&text](const std::vector<std::string>& now) {
            for (const std::string& row : now) {
                if (row.find(text) != std::string::npos) return true;
            }
            return false;
        }, rows, gone);
        if (found) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "no row holds " << text << "; " << screen_text(rows);
    }
    // True once the program started with its pid in run.pid has ended: the shell reaps its
    // foreground job at once, so the pid is then gone.
    bool program_ended() {
        const std::filesystem::path file = folder.path / "run.pid";
        std::error_code failed;
        const auto size = std::filesystem::file_size(file, failed);
        if (failed || size == 0) return false;  // not started yet
        const bytes text = read_file(file);
        return kill(static_cast<pid_t>(std::stol(std::string(text.begin(), text.end()))), 0) != 0 && errno == ESRCH;
    }
    pid_t program_pid() {
        const std::filesystem::path file = folder.path / "run.pid";
        for (int waited = 0; waited < 30000; waited += 10) {
            std::error_code ignored;
            if (std::filesystem::file_size(file, ignored) > 0) {
                const bytes text = read_file(file);
                return static_cast<pid_t>(std::stol(std::string(text.begin(), text.end())));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // The shell's terminal as it was found: the same modes, the cursor shown, text in the
    // terminal's default colours.
    void expect_terminal_as_found(const std::string& when) {
        SCOPED_TRACE(when);
        const std::string tag = std::to_string(++checks);
        type_line("[ \"$(stty -g)\" = \"$s\" ] && echo MO\"\"DES-SAME-" + tag + " || echo MO\"\"DES-CHANGED-" + tag +
                  "; echo AF\"\"TER-" + tag);
        ASSERT_TRUE(wait_for_row("AFTER-" + tag));
        const std::vector<std::string> rows = tmux_capture(tmux);
        EXPECT_GE(row_starting(rows, "MODES-SAME-" + tag), 0) << "the terminal modes differ";
        EXPECT_EQ(tmux_query(tmux, "#{cursor_flag}"), "1") << "cursor hidden";
        const int row = row_starting(rows, "AFTER-" + tag);
        const screen_cells cells = tmux_capture_cells(tmux);
        const std::string text = "AFTER-" + tag;
        for (std::size_t column = 0; column < text.size(); ++column) {
            const screen_cell& cell = cells[static_cast<std::size_t>(row)][column];
            EXPECT_TRUE(cell.foreground == -1 && cell.background == -1 && !cell.bold && !cell.blink && !cell.other)
                << "column " << column + 1 << " of \"" << text << "\" is not in the default colours";
        }
    }
};

// How a run is brought to its end.
enum class ending { none, key, interrupt_key, terminate, hang_up };

TEST_F(ShellTerminal, EveryEndingGivesTheTerminalBack) {
    const bytes tga = tga_bytes(random_picture(64, 64, 6, 2));
    write_file(folder.path / "PIC.TGA", tga);
    const bytes stream = coded_stream(ZUB_BINARY, folder.path, random_picture(256, 256, 64, 5), 2, 16);
    ASSERT_FALSE(stream.empty()) << "zub could not code the stream unzub is to read";
    write_file(folder.path / "PIC.ZUB", stream);
    write_file(folder.path / "BAD.ZUB", {2, 0, 2, 0, 9, 2});
    const std::size_t one_band = 18 + 64 * 8 * 3;

    const struct {
        const char* what;
        std::string command;
        const bytes* fed;      // through the FIFO PIPE.TGA or PIPE.ZUB; nullptr: no FIFO
        std::size_t held_at;   // bytes fed before the ending
        bool close_early;      // the FIFO ends there: the input is short
        ending end;
        const char* status;    // as the shell reports it
    } cases[] = {
        {"zub to the end", "zub PIC.TGA 4 4", nullptr, 0, false, ending::none, "0"},
        {"zub refusing its arguments", "zub PIC.TGA 9 4", nullptr, 0, false, ending::none, "1"},
        {"zub with input that ends early", "zub PIPE.TGA 8 4", &tga, one_band, true, ending::none, "1"},
        {"zub stopped by a key", "zub PIPE.TGA 8 4", &tga, one_band, false, ending::key, "3"},
        {"zub and Ctrl-C", "zub PIPE.TGA 8 4", &tga, one_band, false, ending::interrupt_key, "130"},
        {"zub and SIGTERM", "zub PIPE.TGA 8 4", &tga, one_band, false, ending::terminate, "143"},
        {"zub and SIGHUP", "zub PIPE.TGA 8 4", &tga, one_band, false, ending::hang_up, "129"},
        {"unzub to the end", "unzub PIC.ZUB", nullptr, 0, false, ending::none, "0"},
        {"unzub refusing its header", "unzub BAD.ZUB", nullptr, 0, false, ending::none, "1"},
        {"unzub and Ctrl-C", "unzub PIPE.ZUB", &stream, stream.size() / 2, false, ending::interrupt_key, "130"},
        {"unzub and SIGTERM", "unzub PIPE.ZUB", &stream, stream.size() / 2, false, ending::terminate, "143"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(folder.path / "run.pid");
        const std::string program = c.command.starts_with("zub") ? ZUB_BINARY : UNZUB_BINARY;
        const std::string arguments = c.command.substr(c.command.find(' '));
        std::filesystem::path fifo;
        if (c.fed != nullptr) {
            fifo = folder.path / (c.command.starts_with("zub") ? "PIPE.TGA" : "PIPE.ZUB");
            std::filesystem::remove(fifo);
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        }
        start_command("sh -c 'echo $$ > run.pid; exec " + program + arguments + "'", c.end == ending::interrupt_key);
        int feed = -1;
        if (c.fed != nullptr) {
            feed = open_fifo_for_writing(fifo, [this] { return program_ended(); });
            ASSERT_GE(feed, 0) << "the program never opened its input; " << screen_text(tmux_capture(tmux));
            ASSERT_TRUE(write_all(feed, *c.fed, 0, c.held_at)) << "the program stopped reading; " << screen_text(tmux_capture(tmux));
            if (c.close_early) {
                close(feed);
                feed = -1;
            } else {
                wait_for_bar(feed);
            }
        }
        switch (c.end) {
            case ending::none: break;
            case ending::key: ASSERT_TRUE(tmux_type(tmux, " ")); break;  // a blank the shell then reads harmlessly
            case ending::interrupt_key:
                ASSERT_TRUE(tmux_type(tmux, "C-c", true));
                type_line(echo_status());  // read by the shell once the program has gone
                break;
            case ending::terminate: kill(program_pid(), SIGTERM); break;
            case ending::hang_up: kill(program_pid(), SIGHUP); break;
        }
        if (feed >= 0) {
            (void)write_all(feed, *c.fed, c.held_at, c.fed->size());  // the program may be gone
            close(feed);
        }
        EXPECT_EQ(ended_status(), c.status);
        expect_terminal_as_found(c.what);
    }
}

TEST_F(ShellTerminal, CtrlZGivesTheTerminalBackAndFgTakesItAgain) {
    const bytes tga = tga_bytes(random_picture(64, 64, 6, 2));
    const bytes stream = coded_stream(ZUB_BINARY, folder.path, random_picture(256, 256, 64, 5), 2, 16);
    ASSERT_FALSE(stream.empty()) << "zub could not code the stream unzub is to read";
    const struct {
        const char* command;
        const char* fifo;
        const bytes* fed;
        std::size_t held_at;
    } cases[] = {
        {ZUB_BINARY " PIPE.TGA 8 4", "PIPE.TGA", &tga, 18 + 64 * 8 * 3},
        {UNZUB_BINARY " PIPE.ZUB", "PIPE.ZUB", &stream, stream.size() / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const std::filesystem::path fifo = folder.path / c.fifo;
        std::filesystem::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        ASSERT_TRUE(tmux_reset(tmux));
        std::filesystem::remove(folder.path / "run.pid");
        type_line(std::string("sh -c 'echo $$ > run.pid; exec ") + c.command + "'");
        const int feed = open_fifo_for_writing(fifo, [this] { return program_ended(); });
        ASSERT_GE(feed, 0) << "the program never opened its input; " << screen_text(tmux_capture(tmux));
        ASSERT_TRUE(write_all(feed, *c.fed, 0, c.held_at)) << "the program stopped reading; " << screen_text(tmux_capture(tmux));
        wait_for_bar(feed);
        ASSERT_TRUE(tmux_type(tmux, "C-z", true));
        ASSERT_TRUE(wait_for_row_containing("Stopped", [this] { return program_ended(); }));
        expect_terminal_as_found("while stopped");

        start_command("fg");
        // Back in the foreground the program hides the cursor again.
        std::string cursor;
        for (int waited = 0; waited < 30000 && (cursor = tmux_query(tmux, "#{cursor_flag}")) != "0" && !fifo_reader_gone(feed);
             waited += 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(cursor, "0") << "the hidden cursor did not come back; " << screen_text(tmux_capture(tmux));
        ASSERT_TRUE(write_all(feed, *c.fed, c.held_at, c.fed->size())) << "the program stopped reading; " << screen_text(tmux_capture(tmux));
        close(feed);
        EXPECT_EQ(ended_status(), "0");
        expect_terminal_as_found("at the end");
    }
}

}  // namespace
