// Both programs started the ways a process may be started: with standard descriptors closed, under
// a umask, with a signal ignored, for a file on another file system than the working folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/pty_session.h"
#include "tests/support/tga_fixture.h"

namespace {

using zub_test::run_result;
using bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Runs the coder and the decoder as real processes in a scratch folder and checks the files they
// leave. Except in the umask test, an ordinary run first produces the expected stream and picture;
// the same work is then repeated under the unusual condition and compared byte for byte. An output
// takes its input's name with the other extension, so SRC.TGA gives SRC.ZUB and decoding that
// overwrites SRC.TGA. For this reason the tests rename or remove files between runs, and many end
// by listing the folder to catch leftovers.
class ProcessStart : public testing::Test {
protected:
    zub_test::scratch_folder folder;

    // The directory is set after the caller's options are copied, so a directory given in extra
    // has no effect. Plain file names in the arguments therefore refer to the scratch folder.
    run_result run(const char* binary, const std::vector<std::string>& arguments, const zub_test::run_options& extra = {}) {
        zub_test::run_options options = extra;
        options.directory = folder.path.string();
        return zub_test::run_program(binary, arguments, options);
    }
    void put(const std::string& name, const bytes& contents) { zub_test::write_file(folder.path / name, contents); }
    bytes get(const std::string& name) { return zub_test::read_file(folder.path / name); }
};

// Several bands and, for unzub, several slots of the picture file, so that stray writes anywhere show.
const zub_test::picture sample = zub_test::random_picture(256, 200, 40, 11);

TEST_F(ProcessStart, ClosedStandardDescriptorsActAsDevNull) {
    put("SRC.TGA", zub_test::tga_bytes(sample));
    ASSERT_EQ(run(ZUB_BINARY, {"SRC.TGA", "4", "8"}).exit_status, 0);
    const bytes stream = get("SRC.ZUB");
    // A second name for the stream makes the decoder write CODED.TGA, which leaves SRC.TGA
    // untouched as the coder's input for each pass of the loop.
    put("CODED.ZUB", stream);
    ASSERT_EQ(run(UNZUB_BINARY, {"CODED.ZUB"}).exit_status, 0);
    const bytes picture = get("CODED.TGA");
    // Every non-empty set of 0, 1 and 2.
    for (int closed = 1; closed < 8; ++closed) {
        // Each bit of closed stands for one descriptor: 5 is binary 101, which closes 0 and 2 and
        // leaves 1 open.
        std::vector<int> descriptors;
        for (int fd = 0; fd < 3; ++fd) {
            if ((closed & (1 << fd)) != 0) descriptors.push_back(fd);
        }
        SCOPED_TRACE(testing::Message() << "closed:" << (closed & 1 ? " 0" : "") << (closed & 2 ? " 1" : "") << (closed & 4 ? " 2" : ""));
        // Without the removal, a run that wrote nothing would pass on the files of the pass
        // before.
        fs::remove(folder.path / "SRC.ZUB");
        fs::remove(folder.path / "CODED.TGA");
        // A newly opened file gets the lowest free descriptor. With 1 or 2 closed, an output file
        // could take that number and receive the program's messages, which the comparison with the
        // normal run's bytes would reveal.
        const run_result coding = run(ZUB_BINARY, {"SRC.TGA", "4", "8"}, {.closed_descriptors = descriptors});
        EXPECT_EQ(coding.exit_status, 0) << coding.output;
        EXPECT_TRUE(get("SRC.ZUB") == stream) << "the stream differs from a normal run's";
        const run_result decoding = run(UNZUB_BINARY, {"CODED.ZUB"}, {.closed_descriptors = descriptors});
        EXPECT_EQ(decoding.exit_status, 0) << decoding.output;
        EXPECT_TRUE(get("CODED.TGA") == picture) << "the picture differs from a normal run's";
        // The exact list also fails on a temporary file left behind or an unexpected extra output.
        EXPECT_EQ(zub_test::folder_contents(folder.path), (std::vector<std::string>{"CODED.TGA", "CODED.ZUB", "SRC.TGA", "SRC.ZUB"}));
    }
}

TEST_F(ProcessStart, NewFilesGetTheModeOfTheUmask) {
    put("SRC.TGA", zub_test::tga_bytes(sample));
    // Masks whose modes differ from the 0600 a temporary file is made with.
    for (const int mask : {022, 002}) {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
        // SRC.TGA stays because it is the input. In the second pass it is the picture decoded
        // under the first mask, so its mode must change from 0644 to 0664 when it is written anew.
        fs::remove(folder.path / "SRC.ZUB");
        ASSERT_EQ(run(ZUB_BINARY, {"SRC.TGA", "4", "8"}, {.umask = mask}).exit_status, 0);
        ASSERT_EQ(run(UNZUB_BINARY, {"SRC.ZUB"}, {.umask = mask}).exit_status, 0);  // writes SRC.TGA anew
        for (const char* name : {"SRC.ZUB", "SRC.TGA"}) {
            struct stat info {};
            ASSERT_EQ(stat((folder.path / name).c_str(), &info), 0) << name;
            // Mask 022 leaves 0644 of 0666, and mask 002 leaves 0664. Masking with 07777 drops the
            // file type bits but keeps set-user-id, set-group-id and sticky, so a stray one of
            // those fails too.
            EXPECT_EQ(info.st_mode & 07777, 0666u & ~static_cast<unsigned>(mask)) << name << " has mode 0" << std::oct << (info.st_mode & 07777);
        }
    }
}

TEST_F(ProcessStart, OutputOnAnotherFileSystemThanTheWorkingFolder) {
    // The temporary file is made beside the output, so the rename into place never crosses file
    // systems, wherever the program runs.
    const fs::path memory = "/dev/shm";
    struct stat here {}, there {};
    // Two paths are on the same file system when their device numbers match. The stat calls come
    // first because the later tests read what they filled in. A machine without a second file
    // system skips the test instead of failing it.
    if (stat(folder.path.c_str(), &here) != 0 || stat(memory.c_str(), &there) != 0 || !S_ISDIR(there.st_mode) ||
        here.st_dev == there.st_dev) {
        GTEST_SKIP() << "no folder on another file system than " << folder.path << " (/dev/shm is missing or on the same one)";
    }
    zub_test::scratch_folder other(memory);
    put("SRC.TGA", zub_test::tga_bytes(sample));
    ASSERT_EQ(run(ZUB_BINARY, {"SRC.TGA", "4", "8"}).exit_status, 0);
    const bytes stream = get("SRC.ZUB");
    ASSERT_EQ(run(UNZUB_BINARY, {"SRC.ZUB"}).exit_status, 0);
    const bytes picture = get("SRC.TGA");
    // The working folder is emptied here so that the last check can demand that it is still empty
    // after both runs.
    fs::remove(folder.path / "SRC.ZUB");
    fs::remove(folder.path / "SRC.TGA");

    zub_test::write_file(other.path / "PIC.TGA", zub_test::tga_bytes(sample));
    zub_test::write_file(other.path / "CODED.ZUB", stream);
    // The program still runs in the first folder; just the path of its input leads to the other
    // file system. The output must appear beside the input and not where the program was started.
    const run_result coding = run(ZUB_BINARY, {(other.path / "PIC.TGA").string(), "4", "8"});
    EXPECT_EQ(coding.exit_status, 0) << coding.output;
    // The existence test comes first, so a missing output fails this check without an attempt to
    // read it.
    EXPECT_TRUE(fs::exists(other.path / "PIC.ZUB") && zub_test::read_file(other.path / "PIC.ZUB") == stream);
    const run_result decoding = run(UNZUB_BINARY, {(other.path / "CODED.ZUB").string()});
    EXPECT_EQ(decoding.exit_status, 0) << decoding.output;
    EXPECT_TRUE(fs::exists(other.path / "CODED.TGA") && zub_test::read_file(other.path / "CODED.TGA") == picture);
    EXPECT_EQ(zub_test::folder_contents(other.path), (std::vector<std::string>{"CODED.TGA", "CODED.ZUB", "PIC.TGA", "PIC.ZUB"}));
    EXPECT_TRUE(zub_test::folder_contents(folder.path).empty()) << "a file was left in the working folder";
}

TEST_F(ProcessStart, SignalsIgnoredAtStartStayIgnored) {
    // As under nohup (SIGHUP), or in the background of a shell without job control (SIGINT): the
    // signal comes mid-run, while the program waits for the rest of its input from a FIFO, and the
    // run goes on to its end.
    const bytes tga = zub_test::tga_bytes(sample);
    put("SRC.TGA", tga);
    ASSERT_EQ(run(ZUB_BINARY, {"SRC.TGA", "8", "4"}).exit_status, 0);
    const bytes stream = get("SRC.ZUB");
    ASSERT_EQ(run(UNZUB_BINARY, {"SRC.ZUB"}).exit_status, 0);
    const bytes picture = get("SRC.TGA");
    fs::remove(folder.path / "SRC.ZUB");
    fs::remove(folder.path / "SRC.TGA");
    // The fed and expected members refer to the local byte vectors above, which must outlive this
    // array. For the coder the first part is the 18-byte TGA header and 256 * 8 * 3 bytes of
    // pixels, 6162 in all; for the decoder it is half of the stream.
    const struct {
        const char* program;
        std::vector<std::string> arguments;
        const char* fifo;
        const bytes& fed;
        std::size_t first_part;  // enough for the bar's first cell
        const char* output;
        const bytes& expected;
    } cases[] = {
        {ZUB_BINARY, {"PIPE.TGA", "8", "4"}, "PIPE.TGA", tga, 18 + 256 * 8 * 3, "PIPE.ZUB", stream},
        {UNZUB_BINARY, {"PIPE.ZUB"}, "PIPE.ZUB", stream, stream.size() / 2, "PIPE.TGA", picture},
    };
    for (const int sig : {SIGHUP, SIGINT}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.program << " with " << strsignal(sig) << " ignored");
            // The two cases swap names: PIPE.ZUB is the first one's output and the second one's
            // FIFO. Both are removed because mkfifo fails when the name already exists.
            fs::remove(folder.path / c.output);
            fs::remove(folder.path / c.fifo);
            ASSERT_EQ(mkfifo((folder.path / c.fifo).c_str(), 0600), 0);
            zub_test::pty_setup setup;
            setup.program = c.program;
            setup.arguments = c.arguments;
            setup.directory = folder.path.string();
            // An ignored signal stays ignored across exec, so the program starts with it in that
            // state and must not replace it with a handler of its own.
            setup.ignored_signals = {sig};
            zub_test::pty_session session = zub_test::start_on_pty(setup);
            // Opening a FIFO for writing needs a reader at the other end. The callback lets the
            // wait end if the program exits without opening its input.
            const int feed = zub_test::open_fifo_for_writing(folder.path / c.fifo, [&session] { return zub_test::has_exited(session); });
            ASSERT_GE(feed, 0) << "the program never opened its input: " << zub_test::printable(session.output);
            ASSERT_TRUE(zub_test::feed_fifo(feed, c.fed.data(), c.first_part)) << zub_test::printable(session.output);
            // The first shaded cell on the terminal shows that the program is at work. It cannot
            // have finished, since the rest of its input is still held back, so the signal is sure
            // to arrive mid-run.
            ASSERT_TRUE(zub_test::read_until(session, zub_test::medium_shade_utf8, [feed] { return zub_test::fifo_reader_gone(feed); }))
                << zub_test::printable(session.output);
            kill(session.pid, sig);
            // The result is kept and checked later, so that the FIFO is closed and the process is
            // collected even when feeding fails.
            const bool fed = zub_test::feed_fifo(feed, c.fed.data() + c.first_part, c.fed.size() - c.first_part);
            // Closing the writing end gives the program its end of file. This must come before
            // finish, or a program still reading would wait for input while the test waits for it.
            close(feed);
            const int status = zub_test::finish(session);
            EXPECT_TRUE(fed) << "the program stopped reading";
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "wait status " + std::to_string(status))
                << ": " << zub_test::printable(session.output);
            EXPECT_TRUE(fs::exists(folder.path / c.output) && get(c.output) == c.expected) << "not the whole file";
            std::vector<std::string> expected_files = {c.fifo, c.output};
            // In the second case the FIFO is PIPE.ZUB and the output PIPE.TGA, which is not in
            // name order until sorted.
            std::sort(expected_files.begin(), expected_files.end());
            EXPECT_EQ(zub_test::folder_contents(folder.path), expected_files);
            fs::remove(folder.path / c.fifo);
        }
    }
}

}  // namespace
