// zub on a terminal: the key test between bands, and the terminal given back as it was found.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "formats/pattern.h"
#include "tests/support/program_runner.h"
#include "tests/support/pty_session.h"
#include "tests/support/tga_fixture.h"

namespace {

using namespace zub_test;
using bytes = std::vector<std::uint8_t>;

const std::string medium_shade_utf8 = "\xE2\x96\x92";

class ZubTerminal : public testing::Test {
protected:
    scratch_folder folder;

    pty_setup zub_on_terminal(const std::vector<std::string>& arguments) {
        pty_setup setup;
        setup.program = ZUB_BINARY;
        setup.arguments = arguments;
        setup.directory = folder.path.string();
        return setup;
    }
    // The whole stream, from a run away from any terminal.
    bytes full_stream(const std::string& name, int x, int y) {
        const run_result run = run_program(ZUB_BINARY, {name, std::to_string(x), std::to_string(y)}, {.directory = folder.path.string()});
        EXPECT_EQ(run.exit_status, 0) << run.output;
        const std::string stream_name = name.substr(0, name.size() - 4) + ".ZUB";
        bytes stream = read_file(folder.path / stream_name);
        std::filesystem::remove(folder.path / stream_name);
        return stream;
    }
};

// Offsets in a stream at which a band ends, the header's end included.
std::vector<std::size_t> band_ends(const bytes& stream) {
    const int width = stream[0] | (stream[1] << 8), height = stream[2] | (stream[3] << 8);
    const int x = stream[4], bits = zub::bits_per_index(stream[5]);
    const std::size_t pattern_bytes = static_cast<std::size_t>(zub::pattern_byte_count(x, bits));
    std::vector<std::size_t> ends{6};
    std::size_t at = 6;
    for (int band = 0; band < height / x; ++band) {
        for (int block = 0; block < width / x; ++block) {
            std::uint8_t indices[64];
            int colours = 0;
            zub::unpack_pattern(x, bits, &stream[at], indices, colours);
            at += pattern_bytes + 3 * static_cast<std::size_t>(colours);
        }
        ends.push_back(at);
    }
    return ends;
}

TEST_F(ZubTerminal, NormalRunGivesTheTerminalBack) {
    write_file(folder.path / "PIC.TGA", tga_bytes(random_picture(64, 48, 6, 4)));
    pty_session session = start_on_pty(zub_on_terminal({"PIC.TGA", "4", "4"}));
    const int status = finish(session);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(session.output.find("ZUB 1.10"), std::string::npos);
    EXPECT_NE(session.output.find("Percent compressed: "), std::string::npos) << printable(session.output);
    EXPECT_TRUE(ends_with(session.output, "\x1b[0m\x1b[?25h")) << printable(session.output);
    EXPECT_TRUE(same_termios(session.before, session.after));
}

TEST_F(ZubTerminal, KeyWaitingBeforeTheFirstBandLeavesTheHeaderAloneAndStaysUnread) {
    write_file(folder.path / "PIC.TGA", tga_bytes(random_picture(16, 16, 6, 4)));
    // The shell reads the keyboard after zub, as a user's shell would.
    pty_setup setup = zub_on_terminal({"-c", "\"$0\" PIC.TGA 4 4; echo \"rc=$?\"; read -r key; echo \"got:$key\"", ZUB_BINARY});
    setup.program = "/bin/sh";
    setup.typed_before = "k";
    pty_session session = start_on_pty(setup);
    ASSERT_TRUE(read_until(session, "rc=")) << printable(session.output);
    ASSERT_EQ(write(session.master, "\n", 1), 1);  // ends the shell's line after the waiting key
    const int status = finish(session);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(session.output.find("rc=3"), std::string::npos) << printable(session.output);
    EXPECT_NE(session.output.find("got:k"), std::string::npos) << printable(session.output);
    EXPECT_EQ(session.output.find("Percent compressed"), std::string::npos);
    EXPECT_EQ(session.output.find(medium_shade_utf8), std::string::npos) << "no band was coded";
    EXPECT_EQ(read_file(folder.path / "PIC.ZUB"), (bytes{16, 0, 16, 0, 4, 4}));
    EXPECT_TRUE(same_termios(session.before, session.after));
}

TEST_F(ZubTerminal, KeyPressedMidRunStopsBetweenBands) {
    // The picture comes through a pipe, two bands at first, so the key surely arrives mid-run
    // however fast the coding is.
    const picture image = random_picture(64, 64, 64, 8);
    const bytes tga = tga_bytes(image);
    write_file(folder.path / "WHOLE.TGA", tga);
    const bytes whole = full_stream("WHOLE.TGA", 8, 2);
    const std::filesystem::path pipe_path = folder.path / "PIPE.TGA";
    ASSERT_EQ(mkfifo(pipe_path.c_str(), 0600), 0);

    pty_session session = start_on_pty(zub_on_terminal({"PIPE.TGA", "8", "2"}));
    const int feed = open(pipe_path.c_str(), O_WRONLY);  // waits for zub to open it
    ASSERT_GE(feed, 0);
    const std::size_t band_bytes = 64 * 8 * 3;
    const std::size_t first_part = 18 + 2 * band_bytes;
    ASSERT_EQ(write(feed, tga.data(), first_part), static_cast<ssize_t>(first_part));
    // Two bands coded: 21 cells (17/64 of 80).
    ASSERT_TRUE(read_until_count(session, medium_shade_utf8, 21)) << printable(session.output);
    ASSERT_EQ(write(session.master, "q", 1), 1);
    // The rest, for the band zub may already be waiting for; it stops before the one after.
    signal(SIGPIPE, SIG_IGN);
    const ssize_t rest = write(feed, tga.data() + first_part, tga.size() - first_part);
    (void)rest;  // zub may be gone already, and the pipe closed
    close(feed);
    const int status = finish(session);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 3) << printable(session.output);
    EXPECT_EQ(session.output.find("Percent compressed"), std::string::npos);
    EXPECT_TRUE(same_termios(session.before, session.after));

    const bytes stopped = read_file(folder.path / "PIPE.ZUB");
    const std::vector<std::size_t> ends = band_ends(whole);
    ASSERT_TRUE(stopped.size() == ends[2] || stopped.size() == ends[3]) << stopped.size() << " is not after band 2 or 3";
    EXPECT_TRUE(std::equal(stopped.begin(), stopped.end(), whole.begin())) << "not a prefix of the whole stream";
}

TEST_F(ZubTerminal, InputThatIsNotTheTerminalNeverStopsTheRun) {
    write_file(folder.path / "PIC.TGA", tga_bytes(random_picture(64, 64, 16, 2)));
    const bytes whole = full_stream("PIC.TGA", 4, 4);
    pty_setup setup = zub_on_terminal({"PIC.TGA", "4", "4"});
    setup.input = input_kind::dev_null;
    setup.typed_before = "k";  // on the terminal, but zub's input is elsewhere
    pty_session session = start_on_pty(setup);
    const int status = finish(session);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(folder.path / "PIC.ZUB"), whole);
}

TEST_F(ZubTerminal, RedirectedOutputHoldsTheTextAndTheTerminalTheScreen) {
    write_file(folder.path / "PIC.TGA", tga_bytes(random_picture(16, 8, 3, 2)));
    pty_setup setup = zub_on_terminal({"PIC.TGA", "8", "2"});
    setup.stdout_file = (folder.path / "stdout.txt").string();
    pty_session session = start_on_pty(setup);
    const int status = finish(session);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const bytes text = read_file(setup.stdout_file);
    const std::string file(text.begin(), text.end());
    EXPECT_EQ(file.find('\x1b'), std::string::npos);
    // The title's 27 newlines, the 80 cells of the one band, then the report.
    EXPECT_EQ(file.substr(0, 27), std::string(27, '\n'));
    std::string cells;
    for (int i = 0; i < 80; ++i) cells += medium_shade_utf8;
    EXPECT_EQ(file.substr(27, cells.size()), cells);
    EXPECT_NE(file.find("Compressed file size: 16 x 8"), std::string::npos) << file;
    // The terminal shows the panel, drawn with colours.
    EXPECT_NE(session.output.find("ZUB 1.10"), std::string::npos);
    EXPECT_NE(session.output.find("\x1b[2J"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(ZubTerminal, SignalsLeaveNoPartialStreamAndTheEarlierOneIntact) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        const bytes earlier = {9, 9, 9};
        write_file(folder.path / "PIPE.ZUB", earlier);
        const bytes tga = tga_bytes(random_picture(64, 64, 8, 3));
        const std::size_t part = 18 + 64 * 8 * 3;  // one band, then zub waits for more
        pty_session session;
        const int status = signal_mid_run(session, zub_on_terminal({"PIPE.TGA", "8", "4"}), folder.path / "PIPE.TGA", tga, part, sig);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_TRUE(same_termios(session.before, session.after));
        EXPECT_EQ(read_file(folder.path / "PIPE.ZUB"), earlier);
        EXPECT_EQ(folder_contents(folder.path), (std::vector<std::string>{"PIPE.TGA", "PIPE.ZUB"}));
    }
}

}  // namespace
