// Both programs' screens in tmux at 80x25, as a user sees them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/program_runner.h"
#include "tests/support/tga_fixture.h"
#include "tests/support/tmux_session.h"

namespace {

using namespace zub_test;
using bytes = std::vector<std::uint8_t>;

std::string repeat(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
}

const std::string margin(11, ' ');
const std::string scale_line = "0                  25                  50                  75                100";

// The 18 rows of the margin and title panel, as they stand on the screen.
std::vector<std::string> panel_rows(const std::string& title, int blanks_before) {
    std::vector<std::string> rows;
    rows.push_back(margin + "┌" + repeat("─", 55) + "╖");
    for (int row = 1; row < 17; ++row) {
        std::string inner(55, ' ');
        if (row == 2) inner.replace(static_cast<std::size_t>(blanks_before), title.size(), title);
        rows.push_back(margin + "│" + inner + "║");
    }
    rows.push_back(margin + "╘" + repeat("═", 55) + "╝");
    return rows;
}

// True when some cell of the row has a blue background (SGR 44, alone or in a list).
bool has_blue(const std::string& row) {
    return row.find("[44m") != std::string::npos || row.find(";44m") != std::string::npos || row.find("[44;") != std::string::npos ||
           row.find(";44;") != std::string::npos;
}

class Screens : public testing::Test {
protected:
    scratch_folder folder;
    tmux_session tmux;

    std::string in_folder(const std::string& command) {
        return "cd '" + folder.path.string() + "' && LC_ALL=C.UTF-8 " + command;
    }
};

TEST_F(Screens, UnzubEndsWithItsPanelStatusAndFullBarScrolledUpOneRow) {
    write_file(folder.path / "SRC.TGA", tga_bytes(random_picture(64, 48, 6, 1)));
    ASSERT_EQ(run_program(ZUB_BINARY, {"SRC.TGA", "4", "4"}, {.directory = folder.path.string()}).exit_status, 0);
    ASSERT_TRUE(tmux_start(tmux, in_folder(std::string(UNZUB_BINARY) + " src.zub")));
    ASSERT_TRUE(tmux_wait_until_done(tmux));

    std::vector<std::string> expected = panel_rows("UNZUB 1.10", 22);  // rows 2 to 19, now 1 to 18
    expected.insert(expected.end(), {"", "", scale_line, repeat("▒", 80),
                                     std::string(21, ' ') + "      NOW DECOMPRESSING ! ! !", "", ""});
    EXPECT_EQ(tmux_capture(tmux), expected);

    // Blue is the panel's alone: rows scrolled in stay black.
    const std::vector<std::string> cells = tmux_capture(tmux, true);
    ASSERT_EQ(cells.size(), 25u);
    for (std::size_t row = 18; row < 25; ++row) EXPECT_FALSE(has_blue(cells[row])) << "row " << row + 1;
}

TEST_F(Screens, ZubWhileCodingShowsBlackRowsBelowThePanel) {
    const std::string pipe_path = (folder.path / "PIPE.TGA").string();
    ASSERT_EQ(mkfifo(pipe_path.c_str(), 0600), 0);
    ASSERT_TRUE(tmux_start(tmux, in_folder(std::string(ZUB_BINARY) + " PIPE.TGA 8 4")));
    // One band of eight rows, then zub waits for more with the bar at 9/64 of 80 cells.
    const int feed = open(pipe_path.c_str(), O_WRONLY);
    ASSERT_GE(feed, 0);
    const bytes tga = tga_bytes(random_picture(64, 64, 6, 2));
    const std::size_t part = 18 + 64 * 8 * 3;
    ASSERT_EQ(write(feed, tga.data(), part), static_cast<ssize_t>(part));

    const std::string bar_row = repeat("▒", 11) + repeat("─", 8) + "┼" + repeat("─", 19) + "┼" + repeat("─", 19) + "┼" +
                                repeat("─", 19) + "┤";
    std::vector<std::string> screen;
    for (int tries = 0; tries < 200; ++tries) {
        screen = tmux_capture(tmux);
        if (screen.size() == 25 && screen[22] == bar_row) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::vector<std::string> expected = panel_rows("ZUB 1.10", 23);
    expected.insert(expected.end(), {"", "", "", scale_line, bar_row, std::string(21, ' ') + "        NOW COMPRESSING ! ! !", ""});
    EXPECT_EQ(screen, expected);
    const std::vector<std::string> cells = tmux_capture(tmux, true);
    ASSERT_EQ(cells.size(), 25u);
    for (std::size_t row = 18; row < 25; ++row) EXPECT_FALSE(has_blue(cells[row])) << "row " << row + 1;

    ASSERT_EQ(write(feed, tga.data() + part, tga.size() - part), static_cast<ssize_t>(tga.size() - part));
    close(feed);
    EXPECT_TRUE(tmux_wait_until_done(tmux));
}

}  // namespace
