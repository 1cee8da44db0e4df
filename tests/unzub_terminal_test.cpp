// unzub on a terminal: its screen text, and the terminal given back as it was found.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "tests/support/program_runner.h"
#include "tests/support/pty_session.h"
#include "tests/support/tga_fixture.h"

namespace {

using namespace zub_test;
using bytes = std::vector<std::uint8_t>;

const std::string medium_shade_utf8 = "\xE2\x96\x92";

class UnzubTerminal : public testing::Test {
protected:
    scratch_folder folder;

    pty_setup unzub_on_terminal(const std::string& name) {
        pty_setup setup;
        setup.program = UNZUB_BINARY;
        setup.arguments = {name};
        setup.directory = folder.path.string();
        return setup;
    }
    bytes stream_of(const picture& image, int x, int y) {
        bytes stream = coded_stream(ZUB_BINARY, folder.path, image, x, y);
        EXPECT_FALSE(stream.empty());
        return stream;
    }
    std::vector<std::string> files() { return folder_contents(folder.path); }
};

TEST_F(UnzubTerminal, NormalRunGivesTheTerminalBack) {
    write_file(folder.path / "PIC.ZUB", stream_of(random_picture(64, 48, 6, 4), 4, 4));
    pty_session session = start_on_pty(unzub_on_terminal("PIC.ZUB"));
    const int status = finish(session);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(session.output.find("UNZUB 1.10"), std::string::npos);
    EXPECT_NE(session.output.find("      NOW DECOMPRESSING ! ! !       "), std::string::npos);
    EXPECT_TRUE(ends_with(session.output, "\x1b[0m\x1b[?25h")) << printable(session.output);
    EXPECT_TRUE(same_termios(session.before, session.after));
    EXPECT_EQ(read_file(folder.path / "PIC.TGA").size(), 18u + 64 * 48 * 3);
}

TEST_F(UnzubTerminal, RedirectedOutputHoldsExactlyTheStreamWrites) {
    write_file(folder.path / "PIC.ZUB", stream_of(random_picture(64, 64, 3, 2), 4, 2));
    pty_setup setup = unzub_on_terminal("PIC.ZUB");
    setup.stdout_file = (folder.path / "stdout.txt").string();
    pty_session session = start_on_pty(setup);
    const int status = finish(session);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const bytes text = read_file(setup.stdout_file);
    // 3 newlines before the panel, 18 panel rows, 5 after them, the one that takes the cursor to the
    // bar's row: as many before the first cell as zub writes. Then the 80 cells and the final newline.
    std::string expected(27, '\n');
    for (int i = 0; i < 80; ++i) expected += medium_shade_utf8;
    expected += '\n';
    EXPECT_EQ(std::string(text.begin(), text.end()), expected);
    EXPECT_NE(session.output.find("UNZUB 1.10"), std::string::npos);
    EXPECT_NE(session.output.find("\x1b[2J"), std::string::npos);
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
    EXPECT_NE(session.output.rfind("\x1b[20;1H\x1b[2K", at), std::string::npos) << printable(session.output);
    EXPECT_EQ(session.output.find("\x1b[19;1H"), std::string::npos) << "the panel's last row stays";
    EXPECT_TRUE(same_termios(session.before, session.after));
    EXPECT_EQ(files(), std::vector<std::string>{"PIC.ZUB"});
}

TEST_F(UnzubTerminal, SignalsLeaveNoPartialPictureAndTheEarlierOneIntact) {
    const bytes stream = stream_of(random_picture(64, 64, 8, 3), 8, 4);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        const bytes earlier = {9, 9, 9};
        write_file(folder.path / "PIPE.TGA", earlier);
        const std::size_t part = stream.size() / 2;  // some bands, then unzub waits for more
        pty_session session;
        const int status = signal_mid_run(session, unzub_on_terminal("PIPE.ZUB"), folder.path / "PIPE.ZUB", stream, part, sig);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_TRUE(same_termios(session.before, session.after));
        EXPECT_EQ(read_file(folder.path / "PIPE.TGA"), earlier);
        EXPECT_EQ(files(), (std::vector<std::string>{"PIPE.TGA", "PIPE.ZUB"}));
    }
}

}  // namespace
