// unzub on a terminal: its screen text, and the terminal given back as it was found.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "tests/support/program_runner.h"
#include "tests/support/pty_session.h"
#include "tests/support/tga_fixture.h"

namespace {

using namespace zub_test;
using bytes = std::vector<std::uint8_t>;



// gtest builds a new fixture for each test, so each one starts with a scratch folder of its own.
// The tests put a stream coded by zub, or a hand-written header, into it, run unzub there on a
// pseudo-terminal, and then judge the text that reached the screen, the terminal settings before
// and after, and the files left behind.
class UnzubTerminal : public testing::Test {
protected:
    scratch_folder folder;

    // The name is relative and the program runs inside the folder, so its messages quote the bare
    // file name. Fields not set here keep their defaults; a test changes them on the returned copy
    // before start_on_pty.
    pty_setup unzub_on_terminal(const std::string& name) {
        pty_setup setup;
        setup.program = UNZUB_BINARY;
        setup.arguments = {name};
        setup.directory = folder.path.string();
        return setup;
    }
    bytes stream_of(const picture& image, int x, int y) {
        bytes stream = coded_stream(ZUB_BINARY, folder.path, image, x, y);
        // ASSERT_FALSE would not compile here, because its bare return does not fit a function
        // that returns a value. Tests that go on to split the stream in two therefore assert again
        // that it is not empty.
        EXPECT_FALSE(stream.empty());
        return stream;
    }
    std::vector<std::string> files() { return folder_contents(folder.path); }
};

TEST_F(UnzubTerminal, NormalRunGivesTheTerminalBack) {
    write_file(folder.path / "PIC.ZUB", stream_of(random_picture(64, 48, 6, 4), 4, 4));
    pty_session session = start_on_pty(unzub_on_terminal("PIC.ZUB"));
    const int status = finish(session);
    // WEXITSTATUS has a meaning only after a normal exit, so a death by signal ends the test here
    // and shows the raw status.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(session.output.find("UNZUB 1.10"), std::string::npos);
    EXPECT_NE(session.output.find("      NOW DECOMPRESSING ! ! !       "), std::string::npos);
    // The colours are reset and the cursor is shown again, and nothing may be written after these
    // two sequences.
    EXPECT_TRUE(ends_with(session.output, "\x1b[0m\x1b[?25h")) << printable(session.output);
    EXPECT_TRUE(same_termios(session.before, session.after));
    // An 18-byte header and three bytes a pixel: 18 + 9216 = 9234. Both sides are multiples of the
    // block size 4, so coding dropped no row or column.
    EXPECT_EQ(read_file(folder.path / "PIC.TGA").size(), 18u + 64 * 48 * 3);
}

TEST_F(UnzubTerminal, RedirectedOutputHoldsExactlyTheStreamWrites) {
    write_file(folder.path / "PIC.ZUB", stream_of(random_picture(64, 64, 3, 2), 4, 2));
    // A 2 x 2 picture, low byte first, with block size 9, which lies outside 2 to 8; the colour
    // count 2 is a valid one.
    write_file(folder.path / "BAD.ZUB", {2, 0, 2, 0, 9, 2});
    // 3 newlines before the panel, 18 panel rows, 5 after them; then the one that takes the cursor to
    // the bar's row, as many before the first cell as zub writes.
    const std::string title_newlines(26, '\n');
    // Both texts begin with 27 newlines and hold no escape sequence: the drawing goes to the
    // terminal, and only the plain writes reach the file.
    const struct {
        const char* name;
        std::string expected;
    } cases[] = {
        {"PIC.ZUB", title_newlines + "\n" + repeat(medium_shade_utf8, 80) + "\n"},  // the last newline scrolls the screen
        {"BAD.ZUB", title_newlines + "\nUnable to read 'BAD.ZUB': its header is not that of a ZUB stream.\n\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pty_setup setup = unzub_on_terminal(c.name);
        setup.stdout_file = (folder.path / "stdout.txt").string();
        pty_session session = start_on_pty(setup);
        // The exit status is left aside, since one case decodes and the other is refused; the
        // file's text tells them apart.
        finish(session);
        const bytes text = read_file(setup.stdout_file);
        EXPECT_EQ(std::string(text.begin(), text.end()), c.expected);
        EXPECT_NE(session.output.find("UNZUB 1.10"), std::string::npos);
        EXPECT_NE(session.output.find("\x1b[2J"), std::string::npos);
        EXPECT_TRUE(ends_with(session.output, restore_tail)) << printable(session.output);
        EXPECT_TRUE(same_termios(session.before, session.after));
    }
}

TEST_F(UnzubTerminal, TerminalsThatCannotDrawGetThePlainDisplay) {
    write_file(folder.path / "PIC.ZUB", stream_of(random_picture(16, 8, 3, 2), 8, 2));
    // Each row fails on one point: the TERM value, or a size one short of 80 columns or of 25
    // rows. The locale plays no part in that and only picks the character of the bar.
    const struct {
        const char* term;
        unsigned short columns, rows;
        const char* locale;
    } cases[] = {
        {"dumb", 80, 25, "C.UTF-8"}, {"unknown", 80, 25, "C"}, {nullptr, 80, 25, "C.UTF-8"},
        {"xterm-256color", 79, 25, "C.UTF-8"}, {"xterm-256color", 80, 24, "C.UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.term != nullptr ? c.term : "(TERM unset)") << " " << c.columns << "x" << c.rows << " " << c.locale);
        pty_setup setup = unzub_on_terminal("PIC.ZUB");
        setup.term = c.term;
        setup.columns = c.columns;
        setup.rows = c.rows;
        setup.locale = c.locale;
        pty_session session = start_on_pty(setup);
        const int status = finish(session);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const std::string cell = std::string(c.locale) == "C" ? "#" : medium_shade_utf8;
        // The whole output is compared, so a single escape sequence or cursor movement would fail
        // the test as surely as a wrong word.
        EXPECT_EQ(session.output, on_terminal("\nUNZUB 1.10   NOW DECOMPRESSING ! ! !\n\n" + scale_line + "\n" + repeat(cell, 80) + "\n"))
            << printable(session.output);
        EXPECT_TRUE(same_termios(session.before, session.after));
    }
}

// The order matters: half the stream is fed, a first bar cell is awaited, the key is typed, and
// only then does the rest follow. Unzub therefore cannot have finished when the key arrives.
TEST_F(UnzubTerminal, KeysTypedWhileItWorksNeitherEchoNorStopIt) {
    const bytes stream = stream_of(random_picture(256, 256, 64, 5), 2, 16);
    ASSERT_FALSE(stream.empty());
    const std::filesystem::path pipe_path = folder.path / "PIPE.ZUB";
    ASSERT_EQ(mkfifo(pipe_path.c_str(), 0600), 0);
    pty_setup setup = unzub_on_terminal("PIPE.ZUB");
    setup.program = "/bin/sh";
    // With sh -c, the argument after the script becomes $0, so the script starts unzub without its
    // path being quoted into the text. The shell then reads the same terminal, which shows whether
    // the key is still there.
    setup.arguments = {"-c", "\"$0\" PIPE.ZUB; echo \"rc=$?\"; read -r key; echo \"got:$key\"", UNZUB_BINARY};
    pty_session session = start_on_pty(setup);
    const int feed = open_fifo_for_writing(pipe_path, [&session] { return has_exited(session); });
    ASSERT_GE(feed, 0) << "unzub never opened its input: " << printable(session.output);
    const std::size_t half = stream.size() / 2;
    ASSERT_TRUE(feed_fifo(feed, stream.data(), half)) << "unzub stopped reading: " << printable(session.output);
    // A visible cell proves that decoding is under way. The callback ends the wait early if unzub
    // has closed the pipe.
    ASSERT_TRUE(read_until(session, medium_shade_utf8, [feed] { return fifo_reader_gone(feed); })) << printable(session.output);
    ASSERT_EQ(write(session.master, "k", 1), 1);
    ASSERT_TRUE(feed_fifo(feed, stream.data() + half, stream.size() - half)) << "unzub stopped reading: " << printable(session.output);
    close(feed);
    ASSERT_TRUE(read_until(session, "rc=")) << printable(session.output);
    // Sent only after "rc=", so unzub is gone by now. The newline completes the line that the
    // waiting key began, and read returns "k".
    ASSERT_EQ(write(session.master, "\n", 1), 1);
    const int status = finish(session);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(session.output.find("rc=0"), std::string::npos) << printable(session.output);
    EXPECT_NE(session.output.find("got:k"), std::string::npos) << printable(session.output);
    // Cut before the shell's own "got:k". The search for the key works only while unzub's screen
    // text has no lower-case k in it.
    const std::string unzub_part = session.output.substr(0, session.output.find("rc="));
    EXPECT_EQ(unzub_part.find('k'), std::string::npos) << "the key was echoed";
    // The 80 cells must stand side by side in the output, so nothing may be written between them
    // once the bar has begun.
    EXPECT_NE(unzub_part.find(repeat(medium_shade_utf8, 80)), std::string::npos) << "the bar is not full";
    EXPECT_TRUE(same_termios(session.before, session.after));
}

TEST_F(UnzubTerminal, DamagedHeaderMessageStandsBelowThePanel) {
    write_file(folder.path / "PIC.ZUB", {2, 0, 2, 0, 9, 2});
    pty_session session = start_on_pty(unzub_on_terminal("PIC.ZUB"));
    const int status = finish(session);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // Rows 20 to 25 are cleared (the panel ends on row 19), then the message is written from row 20.
    const std::string message = "\r\nUnable to read 'PIC.ZUB': its header is not that of a ZUB stream.\r\n\r\n\r\n";
    const std::size_t at = session.output.find(message);
    ASSERT_NE(at, std::string::npos) << printable(session.output);
    // rfind looks backwards from the message, so the clearing of row 20 must have come before it
    // and not after.
    EXPECT_NE(session.output.rfind("\x1b[20;1H\x1b[2K", at), std::string::npos) << printable(session.output);
    EXPECT_EQ(session.output.find("\x1b[19;1H"), std::string::npos) << "the panel's last row stays";
    EXPECT_TRUE(ends_with(session.output, restore_tail)) << printable(session.output);
    EXPECT_TRUE(same_termios(session.before, session.after));
    // The input is the only file: a refused header must not leave a PIC.TGA, not even an empty
    // one.
    EXPECT_EQ(files(), std::vector<std::string>{"PIC.ZUB"});
}

TEST_F(UnzubTerminal, SignalsLeaveNoPartialPictureAndTheEarlierOneIntact) {
    // Large enough that half of it is more than any input buffer holds, so some bands are decoded.
    const bytes stream = stream_of(random_picture(256, 256, 64, 3), 2, 16);
    ASSERT_FALSE(stream.empty());
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        const bytes earlier = {9, 9, 9};
        write_file(folder.path / "PIPE.TGA", earlier);
        // A 2 x 2 block takes at most 2 pattern bytes and 4 colours, 14 bytes in all, so the 16384
        // blocks need up to about 229 KB and half is up to about 115 KB.
        const std::size_t part = stream.size() / 2;  // some bands, then unzub waits for more
        pty_session session;
        const int status = signal_mid_run(session, unzub_on_terminal("PIPE.ZUB"), folder.path / "PIPE.ZUB", stream, part, sig);
        // The process must die of the signal itself and not exit with a code of its own, so that
        // whoever started it can see the interruption.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_TRUE(same_termios(session.before, session.after));
        EXPECT_TRUE(ends_with(session.output, restore_tail)) << printable(session.output);
        EXPECT_EQ(read_file(folder.path / "PIPE.TGA"), earlier);
        // PIPE.ZUB is the input pipe and PIPE.TGA the earlier picture; a leftover temporary file
        // would show as a third name. The extra parentheses keep the macro from splitting the list
        // at its comma.
        EXPECT_EQ(files(), (std::vector<std::string>{"PIPE.TGA", "PIPE.ZUB"}));
    }
}

}  // namespace
