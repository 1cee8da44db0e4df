// zub on a terminal: the key test between bands, and the terminal given back as it was found.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "formats/pattern.h"
#include "tests/support/program_runner.h"
#include "tests/support/pty_session.h"
#include "tests/support/tga_fixture.h"

namespace {

using namespace zub_test;
using bytes = std::vector<std::uint8_t>;


// Bands may be coded ahead on worker threads; a stop must leave whole bands either way.
const std::vector<std::string> thread_settings = {"ZUB_THREADS=1", "ZUB_THREADS"};  // one thread; the default


// source_size must not be 0. The value is narrowed to float before it is printed, a step that can
// change the last decimal and so belongs to the expected text. 13 of 36 bytes gives 63.89.
std::string percent_line(long compressed_size, long source_size) {
    const auto percent = static_cast<float>(100.0 - static_cast<double>(compressed_size) / static_cast<double>(source_size) * 100.0);
    char line[48];
    std::snprintf(line, sizeof line, "Percent compressed: %.2f\n", static_cast<double>(percent));
    return line;
}

// The report as plain text: the sizes in column 40, as on the screen.
std::string plain_report(const std::string& original, long source_size, const std::string& coded, long compressed_size) {
    // The label is taken by value because it is padded in place.
    auto line = [](std::string left, long size) {
        left.resize(39, ' ');
        return left + std::to_string(size) + " bytes\n";
    };
    return line(original, source_size) + line(coded, compressed_size) + "\n" + percent_line(compressed_size, source_size);
}

// Each test starts zub on a pseudo-terminal in its own folder and checks the screen, the settings
// given back and the stream on disk. Tests that depend on timing feed the picture through a FIFO,
// so zub waits at a known band while a key or a signal arrives. Streams from full_stream() serve
// as the reference.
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
        // Cuts the four characters of ".TGA". The name must be given in upper case, since zub puts
        // the stream's name in upper case and it would not be found otherwise.
        const std::string stream_name = name.substr(0, name.size() - 4) + ".ZUB";
        bytes stream = read_file(folder.path / stream_name);
        // Removed so that a stream read after the terminal run can only come from that run.
        std::filesystem::remove(folder.path / stream_name);
        return stream;
    }
};

// Offsets in a stream at which a band ends, the header's end included.
std::vector<std::size_t> band_ends(const bytes& stream) {
    // Width and height are stored low byte first. The stream must be a whole one, since nothing
    // below checks the reads against its end.
    const int width = stream[0] | (stream[1] << 8), height = stream[2] | (stream[3] << 8);
    const int x = stream[4], bits = zub::bits_per_index(stream[5]);
    const std::size_t pattern_bytes = static_cast<std::size_t>(zub::pattern_byte_count(x, bits));
    // Entry 0 is the end of the header, so entry n is the length of a stream that stops after n
    // bands.
    std::vector<std::size_t> ends{6};
    std::size_t at = 6;
    for (int band = 0; band < height / x; ++band) {
        for (int block = 0; block < width / x; ++block) {
            // Room for the largest block, 8 x 8.
            std::uint8_t indices[64];
            int colours = 0;
            // The number of colours is not stored; it follows from the pattern. Records therefore
            // differ in length, and the band ends can be found only by walking through every
            // block.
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
    // The two sequences reset the colours and show the cursor. They must come after the report, as
    // the last thing written.
    EXPECT_TRUE(ends_with(session.output, "\x1b[0m\x1b[?25h")) << printable(session.output);
    EXPECT_TRUE(same_termios(session.before, session.after));
}

TEST_F(ZubTerminal, KeyWaitingBeforeTheFirstBandLeavesTheHeaderAloneAndStaysUnread) {
    write_file(folder.path / "PIC.TGA", tga_bytes(random_picture(16, 16, 6, 4)));
    // The key test is made whenever the input is a terminal, with the plain display too.
    for (const char* term : {"xterm-256color", "dumb"}) {
        for (const std::string& threads : thread_settings) {
            SCOPED_TRACE(testing::Message() << term << " " << threads);
            // The stream of the pass before would have the very content expected here and could
            // hide a run that wrote nothing.
            std::filesystem::remove(folder.path / "PIC.ZUB");
            // The shell reads the keyboard after zub, as a user's shell would.
            pty_setup setup = zub_on_terminal({"-c", "\"$0\" PIC.TGA 4 4; echo \"rc=$?\"; read -r key; echo \"got:$key\"", ZUB_BINARY});
            setup.program = "/bin/sh";
            setup.term = term;
            setup.environment = {threads};
            // Typed before the program starts, so the first key test already finds it.
            setup.typed_before = "k";
            pty_session session = start_on_pty(setup);
            // The newline may go out only when zub has ended; sent earlier, it would be one more
            // waiting key for zub.
            ASSERT_TRUE(read_until(session, "rc=")) << printable(session.output);
            ASSERT_EQ(write(session.master, "\n", 1), 1);  // ends the shell's line after the waiting key
            const int status = finish(session);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            // Exit status 3 marks a run stopped by a key, apart from 0 for a finished run and 1
            // for a refusal.
            EXPECT_NE(session.output.find("rc=3"), std::string::npos) << printable(session.output);
            EXPECT_NE(session.output.find("got:k"), std::string::npos) << printable(session.output);
            EXPECT_EQ(session.output.find("Percent compressed"), std::string::npos);
            EXPECT_EQ(session.output.find(medium_shade_utf8), std::string::npos) << "no band was coded";
            // The header states the full size, 16 x 16 with x = 4 and y = 4, though no block
            // follows. A stop by key keeps what has been written, unlike a signal.
            EXPECT_EQ(read_file(folder.path / "PIC.ZUB"), (bytes{16, 0, 16, 0, 4, 4}));
            EXPECT_TRUE(same_termios(session.before, session.after));
            // Cut at the shell's first output, so that the checks below judge what zub wrote and
            // nothing else.
            const std::string zub_part = session.output.substr(0, session.output.find("rc="));
            if (std::string(term) == "dumb") {
                // The plain display sends no escape sequence at all, so it has nothing to restore.
                EXPECT_EQ(zub_part.find('\x1b'), std::string::npos) << printable(zub_part);
            } else {
                EXPECT_TRUE(ends_with(zub_part, restore_tail)) << printable(zub_part);
            }
        }
    }
}

TEST_F(ZubTerminal, KeyPressedMidRunStopsBetweenBandsAndStaysUnread) {
    // The picture comes through a pipe, two bands at first, so the key surely arrives mid-run
    // however fast the coding is.
    const picture image = random_picture(64, 64, 64, 8);
    const bytes tga = tga_bytes(image);
    write_file(folder.path / "WHOLE.TGA", tga);
    const bytes whole = full_stream("WHOLE.TGA", 8, 2);
    // Eight bands of 8 rows, whose lengths vary with the colours in their blocks, so the permitted
    // stopping points are taken from the whole stream.
    const std::vector<std::size_t> ends = band_ends(whole);
    const std::filesystem::path pipe_path = folder.path / "PIPE.TGA";
    for (const std::string& threads : thread_settings) {
        SCOPED_TRACE(threads);
        // mkfifo fails if the name exists, so the pipe of the pass before must go first, and its
        // stream with it.
        std::filesystem::remove(pipe_path);
        std::filesystem::remove(folder.path / "PIPE.ZUB");
        ASSERT_EQ(mkfifo(pipe_path.c_str(), 0600), 0);
        pty_setup setup = zub_on_terminal({"-c", "\"$0\" PIPE.TGA 8 2; echo \"rc=$?\"; read -r key; echo \"got:$key\"", ZUB_BINARY});
        setup.program = "/bin/sh";
        setup.environment = {threads};
        pty_session session = start_on_pty(setup);
        // Opened only after the start, because a FIFO cannot be opened for writing without waiting
        // until there is a reader.
        const int feed = open_fifo_for_writing(pipe_path, [&session] { return has_exited(session); });
        ASSERT_GE(feed, 0) << "zub never opened its input: " << printable(session.output);
        const std::size_t band_bytes = 64 * 8 * 3;
        // The header and two bands of 64 * 8 * 3 = 1536 bytes: 3090 bytes. Zub can code two bands
        // and must then wait for the third.
        const std::size_t first_part = 18 + 2 * band_bytes;
        ASSERT_TRUE(feed_fifo(feed, tga.data(), first_part)) << "zub stopped reading: " << printable(session.output);
        // Two bands coded: 21 cells (17/64 of 80).
        ASSERT_TRUE(read_until_count(session, medium_shade_utf8, 21, [feed] { return fifo_reader_gone(feed); }))
            << printable(session.output);
        ASSERT_EQ(write(session.master, "q", 1), 1);
        // The rest, for the band zub may already be waiting for; it stops before the one after.
        (void)feed_fifo(feed, tga.data() + first_part, tga.size() - first_part);  // zub may be gone already
        close(feed);
        ASSERT_TRUE(read_until(session, "rc=")) << printable(session.output);
        ASSERT_EQ(write(session.master, "\n", 1), 1);  // ends the shell's line after the waiting key
        const int status = finish(session);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_NE(session.output.find("rc=3"), std::string::npos) << printable(session.output);
        EXPECT_NE(session.output.find("got:q"), std::string::npos) << printable(session.output);
        const std::string zub_part = session.output.substr(0, session.output.find("rc="));
        EXPECT_EQ(zub_part.find("Percent compressed"), std::string::npos);
        EXPECT_TRUE(ends_with(zub_part, restore_tail)) << printable(zub_part);
        // Works only while zub's own screen text contains no q.
        EXPECT_EQ(zub_part.find('q'), std::string::npos) << "the key was echoed";
        EXPECT_TRUE(same_termios(session.before, session.after));

        const bytes stopped = read_file(folder.path / "PIPE.ZUB");
        // Zub may see the key before it takes up the third band, or only after finishing it, when
        // it was already waiting for those rows. Any other length means a stop inside a band or a
        // key noticed too late.
        ASSERT_TRUE(stopped.size() == ends[2] || stopped.size() == ends[3]) << stopped.size() << " is not after band 2 or 3";
        // Reads as many bytes of the whole stream as the stopped one has; the size check above
        // keeps that within its length.
        EXPECT_TRUE(std::equal(stopped.begin(), stopped.end(), whole.begin())) << "not a prefix of the whole stream";
    }
}

TEST_F(ZubTerminal, InputThatIsNotTheTerminalNeverStopsTheRun) {
    write_file(folder.path / "PIC.TGA", tga_bytes(random_picture(64, 64, 16, 2)));
    const bytes whole = full_stream("PIC.TGA", 4, 4);
    // In none of these cases is zub's standard input the terminal, so the key test must not be
    // made: neither the data in the pipe nor a closed input may count as a key.
    for (const input_kind input : {input_kind::dev_null, input_kind::pipe_with_data, input_kind::closed}) {
        for (const std::string& threads : thread_settings) {
            SCOPED_TRACE(testing::Message() << "input kind " << static_cast<int>(input) << " " << threads);
            std::filesystem::remove(folder.path / "PIC.ZUB");
            pty_setup setup = zub_on_terminal({"PIC.TGA", "4", "4"});
            setup.input = input;
            setup.environment = {threads};
            setup.typed_before = "k";  // on the terminal, but zub's input is elsewhere
            pty_session session = start_on_pty(setup);
            const int status = finish(session);
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 0);
            // Equality with the reference shows that all bands were written, with one thread and
            // with the default.
            EXPECT_EQ(read_file(folder.path / "PIC.ZUB"), whole);
            EXPECT_NE(session.output.find("Percent compressed: "), std::string::npos) << printable(session.output);
        }
    }
}

TEST_F(ZubTerminal, RedirectedOutputHoldsExactlyTheStreamWrites) {
    // The title's 27 newlines, then what the run wrote: bar cells, the report or a message.
    const std::string title_newlines(27, '\n');
    // 16 x 8 pixels make 18 + 384 = 402 bytes, the source size in the expected reports. With x = 8
    // there is one band of two blocks.
    write_file(folder.path / "PIC.TGA", tga_bytes(random_picture(16, 8, 3, 2)));
    const long coded_size = static_cast<long>(full_stream("PIC.TGA", 8, 2).size());
    const bytes tall = tga_bytes(random_picture(64, 64, 6, 2));
    // The report's parts follow each other without newlines or padding, because on the screen they
    // are placed by cursor movements, which go to the terminal and not to the file. An empty
    // expected text stands for the first case with the ASCII bar. The FIFO case gets one band, and
    // 9/64 of 80 is 11.25, hence 11 cells before the message.
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        const char* locale;
        std::string typed_before;
        std::size_t fed_through_fifo;  // bytes of tall, then the FIFO ends; 0: no FIFO
        std::string expected;
    } cases[] = {
        {"to the end", {"PIC.TGA", "8", "2"}, "C.UTF-8", "", 0,
         title_newlines + repeat(medium_shade_utf8, 80) + "  Original file size: 16 x 8" + "402 bytes" +
             "Compressed file size: 16 x 8" + std::to_string(coded_size) + " bytes" + percent_line(coded_size, 402)},
        {"to the end, ASCII", {"PIC.TGA", "8", "2"}, "C", "", 0, ""},
        {"stopped by a key", {"PIC.TGA", "8", "2"}, "C.UTF-8", "k", 0, title_newlines},
        {"input ending after a band", {"PIPE.TGA", "8", "4"}, "C.UTF-8", "", 18 + 64 * 8 * 3,
         title_newlines + repeat(medium_shade_utf8, 11) + "\nUnable to read 'PIPE.TGA': the file ends before its pixel data.\n\n\n"},
    };
    for (const std::string& threads : thread_settings) {
      for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(threads);
        std::string expected = c.expected;
        if (expected.empty()) {  // the ASCII bar
            expected = cases[0].expected;
            // Offset 27 is just past the title's newlines. The length is in bytes, so the 80 cells
            // are multiplied by the size of one encoded character.
            expected.replace(27, 80 * medium_shade_utf8.size(), std::string(80, '#'));
        }
        pty_setup setup = zub_on_terminal(c.arguments);
        setup.stdout_file = (folder.path / "stdout.txt").string();
        setup.locale = c.locale;
        setup.typed_before = c.typed_before;
        // With workers too, a failed read comes after the bands before it have been shown.
        setup.environment = {threads};
        int feed = -1;
        if (c.fed_through_fifo > 0) {
            // The pipe must exist before zub starts, but the writing end is opened only
            // afterwards, once there is a reader to open it for.
            std::filesystem::remove(folder.path / "PIPE.TGA");
            ASSERT_EQ(mkfifo((folder.path / "PIPE.TGA").c_str(), 0600), 0);
        }
        pty_session session = start_on_pty(setup);
        if (c.fed_through_fifo > 0) {
            feed = open_fifo_for_writing(folder.path / "PIPE.TGA", [&session] { return has_exited(session); });
            ASSERT_GE(feed, 0) << "zub never opened its input: " << printable(session.output);
            ASSERT_TRUE(feed_fifo(feed, tall.data(), c.fed_through_fifo)) << "zub stopped reading: " << printable(session.output);
            // Closing the writing end is what makes the input end after the first band; while it
            // is open, zub would go on waiting.
            close(feed);
        }
        // The cases end differently, in success, by a key or by a failed read, so the status is
        // not compared here.
        finish(session);
        const bytes text = read_file(setup.stdout_file);
        EXPECT_EQ(std::string(text.begin(), text.end()), expected);
        // The terminal shows the screen, drawn with colours, and is given back.
        EXPECT_NE(session.output.find("ZUB 1.10"), std::string::npos);
        EXPECT_NE(session.output.find("\x1b[2J"), std::string::npos);
        EXPECT_TRUE(ends_with(session.output, restore_tail)) << printable(session.output);
        EXPECT_TRUE(same_termios(session.before, session.after));
      }
    }
}

TEST_F(ZubTerminal, TerminalsThatCannotDrawGetThePlainDisplay) {
    write_file(folder.path / "PIC.TGA", tga_bytes(random_picture(16, 8, 3, 2)));
    const long coded_size = static_cast<long>(full_stream("PIC.TGA", 8, 2).size());
    // The full screen needs 80 columns, 25 rows and a terminal type that can draw. Each row lacks
    // at least one of these, and the last is too small in both directions.
    const struct {
        const char* term;
        unsigned short columns, rows;
        const char* locale;
    } cases[] = {
        {"dumb", 80, 25, "C.UTF-8"}, {"unknown", 80, 25, "C.UTF-8"}, {nullptr, 80, 25, "C.UTF-8"},
        {"xterm-256color", 79, 25, "C.UTF-8"}, {"xterm-256color", 80, 24, "C"}, {"xterm-256color", 40, 12, "C.UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.term != nullptr ? c.term : "(TERM unset)") << " " << c.columns << "x" << c.rows << " " << c.locale);
        pty_setup setup = zub_on_terminal({"PIC.TGA", "8", "2"});
        setup.term = c.term;
        setup.columns = c.columns;
        setup.rows = c.rows;
        setup.locale = c.locale;
        pty_session session = start_on_pty(setup);
        const int status = finish(session);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const std::string cell = std::string(c.locale) == "C" ? "#" : medium_shade_utf8;
        // The plain display pads its report with spaces up to column 40, which is why
        // plain_report() is used and not the unpadded text of the redirected runs.
        const std::string expected = "\nZUB 1.10   NOW COMPRESSING ! ! !\n\n" + scale_line + "\n" + repeat(cell, 80) + "\n" +
                                     plain_report("  Original file size: 16 x 8", 402, "Compressed file size: 16 x 8", coded_size);
        EXPECT_EQ(session.output, on_terminal(expected)) << printable(session.output);
        EXPECT_TRUE(same_termios(session.before, session.after));
    }
}

}  // namespace

namespace {

TEST_F(ZubTerminal, SignalsLeaveNoPartialStreamAndTheEarlierOneIntact) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        const bytes earlier = {9, 9, 9};
        // Written anew for each signal, so a pass that damaged it cannot spoil the next one.
        write_file(folder.path / "PIPE.ZUB", earlier);
        const bytes tga = tga_bytes(random_picture(64, 64, 8, 3));
        // 18 + 1536 = 1554 bytes. The signal therefore arrives when a band can already have been
        // coded and zub is blocked in a read.
        const std::size_t part = 18 + 64 * 8 * 3;  // one band, then zub waits for more
        pty_session session;
        const int status = signal_mid_run(session, zub_on_terminal({"PIPE.TGA", "8", "4"}), folder.path / "PIPE.TGA", tga, part, sig);
        // Zub must end by the signal itself and not by an exit code, so that a shell sees the
        // interruption. The terminal has to be restored before that, as the checks below require.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_TRUE(same_termios(session.before, session.after));
        EXPECT_TRUE(ends_with(session.output, restore_tail)) << printable(session.output);
        // Unlike a stop by key, a signal discards the new stream: the earlier one stays as it was,
        // and the folder list shows that no temporary file remains.
        EXPECT_EQ(read_file(folder.path / "PIPE.ZUB"), earlier);
        EXPECT_EQ(folder_contents(folder.path), (std::vector<std::string>{"PIPE.TGA", "PIPE.ZUB"}));
    }
}

}  // namespace
