// The console layer as a terminal sees it: console_probe runs on a pseudo-terminal (or on none) and
// the tests look at the bytes it wrote and at the terminal settings it left behind.

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/program_runner.h"
#include "tests/support/pty_session.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Drives console_probe through lists of actions and judges the console layer from outside. Apart
// from the first test, each one fills a probe_setup, starts the probe on a pseudo-terminal and
// lets it run to its end with finish. Where a key or signal must arrive at a known moment, the
// test first reads up to a marker such as "ready", which the probe reports once the earlier
// actions are done. Afterwards it compares the exit status, the collected output and the terminal
// settings taken before and after the run.
extern char** environ;

namespace {

using namespace zub_test;

// The probe's command line is its list of actions.
struct probe_setup : pty_setup {
    // Replaces the inherited arguments when start_probe runs, so a test that set arguments
    // directly would lose them.
    std::vector<std::string> actions;
};
using probe = pty_session;

// Copies just the pty_setup part of the setup, then fills in program and arguments. The terminal,
// locale, input and redirection choices pass through unchanged, and the caller's setup is not
// modified.
probe start_probe(const probe_setup& setup) {
    pty_setup run = setup;
    run.program = ZUB_CONSOLE_PROBE;
    run.arguments = setup.actions;
    return start_on_pty(run);
}

// The process id keeps test programs running at the same time apart. Within one process the same
// name gives the same path, so a test that loops must unlink its file before the next pass.
std::string temp_path(const std::string& name) {
    return testing::TempDir() + "zub_console_" + std::to_string(getpid()) + "_" + name;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison with the expected text. Binary mode keeps the line ends as they were written.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Colours are reset and the cursor is shown again. Tests look for this at the very end of the
// output, so anything written after the restore makes them fail.
const std::string restore_tail = "\x1b[0m\x1b[?25h";
const std::string box_utf8 = "\xE2\x94\x8C\xE2\x94\x80";  // the probe's first two drawn glyphs

// The exit code has a meaning just when the process exited by itself, hence the ASSERT first. A
// failed ASSERT leaves this helper but not the calling test, which goes on to its other checks.
void expect_exited_cleanly(int status) {
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ConsoleModes, NoTerminalAtAllWritesNoEscapeSequence) {
    // run_program gives the probe a session of its own, so /dev/tty cannot be opened.
    const run_result run = run_program(ZUB_CONSOLE_PROBE, {"open", "mode", "draw", "text:\xDA\xC4 done\n", "key", "close"},
                                       {.environment = {"TERM=xterm-256color", "LC_ALL=C.UTF-8"}});
    EXPECT_EQ(run.exit_status, 0);
    // The draw action must add nothing here: between the mode line and the converted text there is
    // no trace of it. The line ends stay bare, without the CR that a terminal adds.
    EXPECT_EQ(run.output, "mode=plain\n" + box_utf8 + " done\nkey=0\n");
}

TEST(ConsoleModes, TermAndSizeChooseFullOrPlain) {
    struct mode_case {
        const char* term;
        unsigned short columns, rows;
        bool full;
        bool region;  // scrolling region kept to the top 25 rows
    };
    // The rows sit on both sides of each limit: 80x25 is full, while 79x25 and 80x24 are plain.
    // Likewise 25 rows need no scrolling region and 26 rows do. A wide terminal such as 132x25
    // gets none, since the height alone decides.
    const mode_case cases[] = {
        {"xterm-256color", 80, 25, true, false},
        {"vt100", 132, 25, true, false},
        {"xterm", 0, 0, true, false},  // size unknown: assume it fits
        {"xterm", 100, 40, true, true},
        {"linux", 80, 26, true, true},
        {"dumb", 80, 25, false, false},
        {"unknown", 80, 25, false, false},
        {"", 80, 25, false, false},
        {nullptr, 80, 25, false, false},
        {"xterm", 60, 20, false, false},
        {"xterm", 79, 25, false, false},
        {"xterm", 80, 24, false, false},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "TERM=" << (c.term ? c.term : "(unset)") << " "
                                        << c.columns << "x" << c.rows);
        probe_setup setup;
        setup.term = c.term;
        setup.columns = c.columns;
        setup.rows = c.rows;
        // There is no close and the cursor is left hidden, so the restoring bytes expected below
        // must come from the exit itself. In plain mode the same hide must write nothing.
        setup.actions = {"open", "mode", "draw", "text:\xC4\n", "hide"};
        probe p = start_probe(setup);
        expect_exited_cleanly(finish(p));
        const bool has_escape = p.output.find('\x1b') != std::string::npos;
        EXPECT_EQ(p.output.find(c.full ? "mode=full" : "mode=plain") != std::string::npos, true)
            << printable(p.output);
        if (!c.full) {
            EXPECT_FALSE(has_escape) << printable(p.output);
            // Comparing the whole output proves that draw and hide were silent. Byte 0xC4 became
            // the three bytes E2 94 80, and each \n became \r\n on its way through the terminal.
            EXPECT_EQ(p.output, "mode=plain\r\n\xE2\x94\x80\r\n");
            continue;
        }
        EXPECT_NE(p.output.find(box_utf8), std::string::npos) << printable(p.output);
        // The region has to be set and later reset, or neither. The reset has no digits between
        // the bracket and the r, so the setting sequence cannot satisfy the second search.
        EXPECT_EQ(p.output.find("\x1b[1;25r") != std::string::npos, c.region) << printable(p.output);
        EXPECT_EQ(p.output.find("\x1b[r") != std::string::npos, c.region) << printable(p.output);
        EXPECT_TRUE(ends_with(p.output, restore_tail)) << printable(p.output);
    }
}

TEST(ConsoleRestore, NormalExitGivesTheTerminalBack) {
    const std::string abort_file = temp_path("normal_exit");
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before the probe starts.
    std::ofstream(abort_file) << "partial";
    probe_setup setup;
    setup.actions = {"abort:" + abort_file, "open", "draw", "termios", "text:done\n"};
    probe p = start_probe(setup);
    expect_exited_cleanly(finish(p));
    // While it ran: the key-test mode, with Ctrl-C still signalling.
    EXPECT_NE(p.output.find("icanon=0 echo=0 isig=1 vmin=1 vtime=0"), std::string::npos)
        << printable(p.output);
    // The console writes reached the terminal, colours from a reset each time.
    EXPECT_NE(p.output.find("\x1b[0;97;44m"), std::string::npos) << printable(p.output);
    // Foreground 140 is 128 + 12: the 128 gives blinking, 5, and the 12 gives light red, 91.
    // Background 1 from the earlier call is still in force as 44, because each sequence starts
    // from a reset and must repeat both colours.
    EXPECT_NE(p.output.find("\x1b[0;5;91;44m"), std::string::npos) << printable(p.output);
    EXPECT_TRUE(ends_with(p.output, restore_tail)) << printable(p.output);
    EXPECT_TRUE(same_termios(p.before, p.after));
    EXPECT_TRUE(file_exists(abort_file)) << "only a signal removes the abort file";
    unlink(abort_file.c_str());
}

TEST(ConsoleRestore, EndingSignalsGiveTheTerminalBackAndKill) {
    struct signal_case {
        int sig;
        char key;  // typed on the terminal when not 0, else sent with kill()
    };
    // The typed cases work only if the terminal still turns control characters into signals while
    // the console is open. The others go straight to the process.
    const signal_case cases[] = {
        {SIGINT, '\x03'}, {SIGQUIT, '\x1c'}, {SIGINT, 0}, {SIGTERM, 0}, {SIGHUP, 0}, {SIGPIPE, 0},
    };
    for (const signal_case& c : cases) {
        SCOPED_TRACE(testing::Message() << strsignal(c.sig) << (c.key != 0 ? " (typed)" : ""));
        const std::string abort_file = temp_path("signal");
        std::ofstream(abort_file) << "partial";
        probe_setup setup;
        // If the signal does not end the probe, sleep gives up after about ten seconds and returns
        // 3, which then fails the WIFSIGNALED check.
        setup.actions = {"abort:" + abort_file, "open", "draw", "hide", "ready", "sleep"};
        probe p = start_probe(setup);
        // Waiting for "ready" ensures that the abort file is registered and the console is open. A
        // signal sent earlier could end the probe before there was anything to restore.
        ASSERT_TRUE(read_until(p, "ready")) << printable(p.output);
        termios during{};
        tcgetattr(p.master, &during);
        // Shows that the settings really were changed while the console was open. Without this,
        // the later comparison of before and after would also pass for a layer that did nothing.
        EXPECT_FALSE(same_termios(p.before, during));
        if (c.key != 0) {
            ASSERT_EQ(write(p.master, &c.key, 1), 1);
        } else {
            kill(p.pid, c.sig);
        }
        const int status = finish(p);
        // The process must die of the signal itself instead of exiting with a code, so that its
        // parent sees the true cause.
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), c.sig);
        EXPECT_TRUE(same_termios(p.before, p.after));
        EXPECT_TRUE(ends_with(p.output, restore_tail)) << printable(p.output);
        EXPECT_FALSE(file_exists(abort_file));
        // Clears the file away when the check above failed, so that the next case does not start
        // with a leftover.
        unlink(abort_file.c_str());
    }
}

TEST(ConsoleRestore, StopGivesTheTerminalBackAndContinueTakesItAgain) {
    probe_setup setup;
    // The job action runs the remaining ones in a child process. Its parent notices the stop,
    // compares the terminal settings, prints the "stopped restored=" line and then continues the
    // child, which is still in waitkey or about to enter it.
    setup.actions = {"job", "open", "draw", "ready", "waitkey", "termios"};
    probe p = start_probe(setup);
    ASSERT_TRUE(read_until(p, "ready")) << printable(p.output);
    ASSERT_EQ(write(p.master, "\x1a", 1), 1);  // ^Z
    ASSERT_TRUE(read_until(p, "stopped restored=")) << printable(p.output);
    ASSERT_EQ(write(p.master, "k", 1), 1);
    expect_exited_cleanly(finish(p));

    const std::size_t ready = p.output.find("ready");
    const std::size_t stopped = p.output.find("stopped restored=");
    // The text is 17 characters long, so 18 takes in the digit after it, which is 1 when the
    // settings were given back.
    EXPECT_EQ(p.output.substr(stopped, 18), "stopped restored=1");
    const std::string while_stopping = p.output.substr(ready, stopped - ready);
    const std::string after_continue = p.output.substr(stopped);
    // ESC 7 saves the cursor position. The literal is split because \x1b7 would be read as one
    // longer hexadecimal escape.
    EXPECT_NE(while_stopping.find("\x1b" "7"), std::string::npos) << printable(while_stopping);
    EXPECT_TRUE(ends_with(while_stopping, restore_tail)) << printable(while_stopping);
    // Back: cursor position, the colours in force, the hidden cursor, the key-test mode.
    EXPECT_NE(after_continue.find("\x1b" "8" "\x1b[0;5;91;44m\x1b[?25l"), std::string::npos)
        << printable(after_continue);
    EXPECT_NE(after_continue.find("key=1"), std::string::npos) << printable(after_continue);
    EXPECT_NE(after_continue.find("icanon=0 echo=0"), std::string::npos) << printable(after_continue);
    EXPECT_TRUE(same_termios(p.before, p.after));
}

TEST(ConsoleKeys, WaitingKeyStaysUnreadForTheNextReader) {
    probe_setup setup;
    setup.actions = {"open", "key", "ready", "waitkey", "close", "read"};
    probe p = start_probe(setup);
    ASSERT_TRUE(read_until(p, "ready")) << printable(p.output);
    ASSERT_EQ(write(p.master, "x", 1), 1);
    expect_exited_cleanly(finish(p));
    const std::size_t ready = p.output.find("ready");
    EXPECT_NE(p.output.find("key=0"), std::string::npos) << printable(p.output);
    EXPECT_NE(p.output.find("key=1", ready), std::string::npos) << printable(p.output);
    EXPECT_NE(p.output.find("read=78", ready), std::string::npos) << printable(p.output);
    // The probe prints the key as its hexadecimal code 78, so a letter x after "ready" can come
    // only from an echo.
    EXPECT_EQ(p.output.find('x', ready), std::string::npos) << "the key was echoed";
}

TEST(ConsoleKeys, KeyTypedBeforeOpenSurvivesOpenAndClose) {
    probe_setup setup;
    setup.start_noncanonical = true;  // so the probe can see the key arrive before opening
    // If the key does not arrive in time, waitinput makes the probe return 5. The later checks
    // therefore run on a key that was already queued when open changed the terminal settings.
    setup.actions = {"waitinput", "open", "key", "close", "read"};
    probe p = start_probe(setup);
    ASSERT_EQ(write(p.master, "y", 1), 1);
    expect_exited_cleanly(finish(p));
    EXPECT_NE(p.output.find("key=1"), std::string::npos) << printable(p.output);
    EXPECT_NE(p.output.find("read=79"), std::string::npos) << printable(p.output);
}

TEST(ConsoleKeys, InputThatIsNotATerminalIsNeverAKey) {
    for (const input_kind input : {input_kind::dev_null, input_kind::pipe_with_data, input_kind::closed}) {
        SCOPED_TRACE(testing::Message() << "input kind " << static_cast<int>(input));
        probe_setup setup;
        setup.input = input;
        // Output still goes to the terminal, so the mode stays full although the input is
        // unusable. The pipe is the telling case: it has data to read, yet key must report 0 both
        // before and after drawing.
        setup.actions = {"open", "mode", "key", "draw", "key"};
        probe p = start_probe(setup);
        expect_exited_cleanly(finish(p));
        EXPECT_NE(p.output.find("mode=full"), std::string::npos) << printable(p.output);
        EXPECT_NE(p.output.find("key=0"), std::string::npos) << printable(p.output);
        EXPECT_EQ(p.output.find("key=1"), std::string::npos) << printable(p.output);
    }
}

TEST(ConsoleStreams, RedirectedStdoutGetsTheTextAndTheTerminalShowsIt) {
    struct locale_case {
        const char* locale;
        const char* mapped;
    };
    const locale_case cases[] = {
        {"C.UTF-8", "\xE2\x94\x8C\xE2\x94\x80 saved \xE2\x96\x92"},
        {"C", "+- saved #"},
    };
    for (const locale_case& c : cases) {
        SCOPED_TRACE(c.locale);
        const std::string out_file = temp_path("stdout");
        probe_setup setup;
        setup.locale = c.locale;
        setup.stdout_file = out_file;
        setup.actions = {"open", "mode", "draw", "text:\xDA\xC4 saved \xB1\n", "text:line two\n"};
        probe p = start_probe(setup);
        expect_exited_cleanly(finish(p));
        // The exact comparison also shows that nothing from draw leaked into the redirected file.
        // The file keeps bare \n line ends, while the terminal's copy is expected with \r\n.
        EXPECT_EQ(read_file(out_file), std::string("mode=full\n") + c.mapped + "\nline two\n");
        // The terminal got the drawing and the same text, with its own CR LF.
        EXPECT_NE(p.output.find("\x1b[2J"), std::string::npos) << printable(p.output);
        EXPECT_NE(p.output.find(std::string(c.mapped) + "\r\nline two\r\n"), std::string::npos)
            << printable(p.output);
        EXPECT_TRUE(ends_with(p.output, restore_tail)) << printable(p.output);
        unlink(out_file.c_str());
    }
}

}  // namespace
