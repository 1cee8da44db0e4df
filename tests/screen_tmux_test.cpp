// Both programs' screens in tmux, cell by cell with their colours, as a user sees them.
//
// The expected screens are built here from the layout both programs draw (a small model of 25 rows
// of 80 cells, each a glyph and its PC colours) and compared with what tmux holds, row by row.
// tmux does not report the colours of cleared cells at the end of a row, so those are compared as
// blanks only; every cell written, blanks included, is compared with its colours.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tests/support/program_runner.h"
#include "tests/support/pty_session.h"
#include "tests/support/tga_fixture.h"
#include "tests/support/tmux_session.h"

namespace {

using namespace zub_test;
using bytes = std::vector<std::uint8_t>;

// ---- The model ----

// PC text colours; a foreground of colour + 128 blinks.
constexpr int black = 0, blue = 1, light_grey = 7, light_red = 12, white = 15, blinking = 128;
constexpr int screen_columns = 80, screen_rows = 25;

struct glyph_set {
    std::string top_left, light_horizontal, top_right_double, light_vertical, double_vertical, bottom_left_double,
        double_horizontal, bottom_right_double, left_tee, cross, right_tee, shade;
};
const glyph_set utf8_glyphs{"┌", "─", "╖", "│", "║", "╘", "═", "╝", "├", "┼", "┤", "▒"};
const glyph_set ascii_glyphs{"+", "-", "+", "|", "|", "+", "=", "+", "+", "+", "+", "#"};

// The terminal and locale a program runs with, and so how its colours and glyphs come out.
struct terminal_kind {
    const char* term;
    const char* locale;
    bool sixteen_colours;  // bright colours as 90..97; else bold with 30..37
    const glyph_set* glyphs;
};
const terminal_kind tmux_utf8{"screen", "C.UTF-8", true, &utf8_glyphs};
const terminal_kind vt100_ascii{"vt100", "C", false, &ascii_glyphs};

struct model_cell {
    std::string glyph = " ";
    int colour = white;  // foreground, + 128 for blinking
    int background = black;
};

struct screen_model {
    std::vector<std::vector<model_cell>> rows{screen_rows, std::vector<model_cell>(screen_columns)};

    // Text from (column, row), one cell for each glyph.
    void put(int column, int row, const std::vector<std::string>& glyphs, int colour, int background) {
        for (const std::string& glyph : glyphs) {
            rows[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)] = {glyph, colour, background};
            ++column;
        }
    }
    void clear_rows(int first, int last) {
        for (int row = first; row <= last; ++row) rows[static_cast<std::size_t>(row - 1)].assign(screen_columns, model_cell{});
    }
    void scroll_up() {
        rows.erase(rows.begin());
        rows.emplace_back(screen_columns);
    }
};

std::vector<std::string> glyphs(const std::string& utf8) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        out.push_back(utf8.substr(at, length));
        at += length;
    }
    return out;
}

std::vector<std::string> repeated(const std::string& glyph, int count) { return std::vector<std::string>(static_cast<std::size_t>(count), glyph); }

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

struct program_screen {
    std::string title;
    int blanks_before_title;
    int panel_top;  // the row the panel's top edge ends on, after the title screen's scroll
    std::string status;
    int first_row_below_panel;
};
const program_screen zub_screen{"ZUB 1.10", 23, 1, "        NOW COMPRESSING ! ! !       ", 19};
const program_screen unzub_screen{"UNZUB 1.10", 22, 2, "      NOW DECOMPRESSING ! ! !       ", 20};

const std::string scale_line = "0                  25                  50                  75                100";

// The title screen with the bar at cells: the margin, the panel, the status, the scale and the ruler.
screen_model title_screen(const program_screen& program, const glyph_set& g, int cells) {
    screen_model screen;
    for (int panel_row = 1; panel_row <= 18; ++panel_row) {
        const int row = program.panel_top + panel_row - 1;
        screen.put(1, row, repeated(" ", 11), white, black);
        std::vector<std::string> inner = repeated(" ", 55);
        if (panel_row == 3) {
            const std::vector<std::string> title = glyphs(program.title);
            std::copy(title.begin(), title.end(), inner.begin() + program.blanks_before_title);
        }
        const std::vector<std::string> text =
            panel_row == 1    ? joined({{g.top_left}, repeated(g.light_horizontal, 55), {g.top_right_double}})
            : panel_row == 18 ? joined({{g.bottom_left_double}, repeated(g.double_horizontal, 55), {g.bottom_right_double}})
                              : joined({{g.light_vertical}, inner, {g.double_vertical}});
        screen.put(12, row, text, white, blue);
    }
    screen.put(22, 24, glyphs(program.status), light_red + blinking, black);
    screen.put(1, 22, glyphs(scale_line), white, black);
    std::vector<std::string> ruler = repeated(g.light_horizontal, 80);
    ruler[0] = g.left_tee;
    ruler[19] = ruler[39] = ruler[59] = g.cross;
    ruler[79] = g.right_tee;
    screen.put(1, 23, ruler, white, black);
    screen.put(1, 23, repeated(g.shade, cells), white, black);
    return screen;
}

struct report_values {
    int width, height;
    long source_size;
    int coded_width, coded_height;
    long compressed_size;
};

// zub's last screen: rows 19 to 25 cleared and the report written into them.
screen_model zub_final_screen(const glyph_set& g, const report_values& r) {
    screen_model screen = title_screen(zub_screen, g, 80);
    screen.clear_rows(19, 25);
    const auto percent = static_cast<float>(100.0 - static_cast<double>(r.compressed_size) / static_cast<double>(r.source_size) * 100.0);
    char text[64];
    std::snprintf(text, sizeof text, "  Original file size: %d x %d", r.width, r.height);
    screen.put(1, 20, glyphs(text), white, black);
    screen.put(40, 20, glyphs(std::to_string(r.source_size) + " bytes"), white, black);
    std::snprintf(text, sizeof text, "Compressed file size: %d x %d", r.coded_width, r.coded_height);
    screen.put(1, 21, glyphs(text), white, black);
    screen.put(40, 21, glyphs(std::to_string(r.compressed_size) + " bytes"), white, black);
    std::snprintf(text, sizeof text, "Percent compressed: %.2f", static_cast<double>(percent));
    screen.put(1, 23, glyphs(text), white, black);
    return screen;
}

// unzub's last screen: its title screen with the full bar, scrolled up by one row.
screen_model unzub_final_screen(const glyph_set& g) {
    screen_model screen = title_screen(unzub_screen, g, 80);
    screen.scroll_up();
    return screen;
}

// A message after the title screen: the rows below the panel cleared, the text after an empty line,
// in light grey.
screen_model message_screen(const program_screen& program, const glyph_set& g, const std::string& line) {
    screen_model screen = title_screen(program, g, 0);
    screen.clear_rows(program.first_row_below_panel, 25);
    screen.put(1, program.first_row_below_panel + 1, glyphs(line), light_grey, black);
    return screen;
}

// ---- Comparing with what tmux holds ----

constexpr int pc_to_sgr[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string style_of(int foreground, int background, bool bold, bool blink, bool other) {
    std::string text = "fg" + std::to_string(foreground) + " bg" + std::to_string(background);
    if (bold) text += " bold";
    if (blink) text += " blink";
    if (other) text += " other";
    return text;
}

// What a model cell looks like on the terminal; blanks show their background alone.
std::string expected_style(const model_cell& cell, const terminal_kind& kind) {
    const int background = pc_to_sgr[cell.background & 7];
    if (cell.glyph == " ") return "bg" + std::to_string(background);
    const int colour = cell.colour & 15;
    const bool bright = colour >= 8;
    const int foreground = pc_to_sgr[colour & 7] + (bright && kind.sixteen_colours ? 8 : 0);
    return style_of(foreground, background, bright && !kind.sixteen_colours, (cell.colour & blinking) != 0, false);
}

std::string actual_style(const screen_cell& cell) {
    if (cell.glyph == " ") return "bg" + std::to_string(cell.background);
    return style_of(cell.foreground, cell.background, cell.bold, cell.blink, cell.other);
}

// "first-last style" runs for a row, "-" for cells tmux left out.
std::string style_runs(const std::vector<std::string>& styles) {
    std::string runs;
    for (std::size_t first = 0; first < styles.size();) {
        std::size_t last = first;
        while (last + 1 < styles.size() && styles[last + 1] == styles[first]) ++last;
        if (!runs.empty()) runs += " | ";
        runs += std::to_string(first + 1) + "-" + std::to_string(last + 1) + " " + styles[first];
        first = last + 1;
    }
    return runs;
}

std::string trimmed_text(const std::vector<std::string>& row_glyphs) {
    std::string text;
    for (const std::string& glyph : row_glyphs) text += glyph;
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The model on the top-left 80x25 cells, every other cell of a larger pane blank.
void expect_screen(const screen_cells& actual, const screen_model& expected, const terminal_kind& kind) {
    ASSERT_GE(actual.size(), static_cast<std::size_t>(screen_rows));
    for (std::size_t row = 0; row < actual.size(); ++row) {
        std::vector<std::string> actual_glyphs, expected_glyphs, actual_styles, expected_styles;
        for (std::size_t column = 0; column < actual[row].size(); ++column) {
            const screen_cell& cell = actual[row][column];
            const bool inside = row < static_cast<std::size_t>(screen_rows) && column < static_cast<std::size_t>(screen_columns);
            const model_cell wanted = inside ? expected.rows[row][column] : model_cell{};
            actual_glyphs.push_back(cell.glyph);
            expected_glyphs.push_back(wanted.glyph);
            actual_styles.push_back(cell.reported ? actual_style(cell) : "-");
            // Outside the layout only blanks are asked for; tmux does not show a cleared cell's colours.
            const bool colours_shown = inside && (cell.reported || wanted.glyph != " ");
            expected_styles.push_back(!colours_shown ? (cell.reported ? actual_style(cell) : "-") : expected_style(wanted, kind));
        }
        EXPECT_EQ(trimmed_text(actual_glyphs), trimmed_text(expected_glyphs)) << "text of row " << row + 1;
        EXPECT_EQ(style_runs(actual_styles), style_runs(expected_styles)) << "colours of row " << row + 1;
    }
}

std::vector<std::string> model_text(const screen_model& screen) {
    std::vector<std::string> rows;
    for (const auto& row : screen.rows) {
        std::vector<std::string> row_glyphs;
        for (const model_cell& cell : row) row_glyphs.push_back(cell.glyph);
        rows.push_back(trimmed_text(row_glyphs));
    }
    return rows;
}

// True once the pane's top-left text is the model's.
auto shows(const screen_model& screen) {
    return [text = model_text(screen)](const std::vector<std::string>& rows) {
        if (rows.size() < text.size()) return false;
        for (std::size_t row = 0; row < text.size(); ++row) {
            std::vector<std::string> row_glyphs = glyphs(rows[row]);
            if (row_glyphs.size() > static_cast<std::size_t>(screen_columns)) row_glyphs.resize(screen_columns);
            if (trimmed_text(row_glyphs) != text[row]) return false;
        }
        return true;
    };
}

class Screens : public testing::Test {
protected:
    scratch_folder folder;

    std::string in_folder(const terminal_kind& kind, const std::string& command) {
        return "cd '" + folder.path.string() + "' && TERM=" + kind.term + " LC_ALL=" + kind.locale + " " + command;
    }
    std::filesystem::path fifo(const std::string& name) {
        const std::filesystem::path path = folder.path / name;
        std::filesystem::remove(path);
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        return path;
    }
};

// What the pane shows now, for a failure message.
std::string seen(tmux_session& tmux) { return screen_text(tmux_capture(tmux)); }

// The FIFO opened for writing once the program in the pane has opened it; -1 at once if the
// program has ended first.
int open_feed(tmux_session& tmux, const std::filesystem::path& fifo) {
    return open_fifo_for_writing(fifo, [&tmux] { return tmux_command_ended(tmux); });
}

TEST_F(Screens, ZubWhileCodingAndItsReportAtTheEnd) {
    for (const terminal_kind* kind : {&tmux_utf8, &vt100_ascii}) {
        SCOPED_TRACE(kind->term);
        tmux_session tmux;
        const std::filesystem::path pipe_path = fifo("PIPE.TGA");
        ASSERT_TRUE(tmux_start(tmux, in_folder(*kind, std::string(ZUB_BINARY) + " PIPE.TGA 8 4")));
        const int feed = open_feed(tmux, pipe_path);
        ASSERT_GE(feed, 0) << "zub never opened its input; " << seen(tmux);
        // One band of eight rows, then zub waits for more with the bar at 9/64 of 80 cells.
        const bytes tga = tga_bytes(random_picture(64, 64, 6, 2));
        const std::size_t part = 18 + 64 * 8 * 3;
        ASSERT_TRUE(feed_fifo(feed, tga.data(), part)) << "zub stopped reading; " << seen(tmux);

        const screen_model coding = title_screen(zub_screen, *kind->glyphs, 11);
        std::vector<std::string> rows;
        EXPECT_TRUE(tmux_wait_for(tmux, shows(coding), rows)) << screen_text(rows);
        expect_screen(tmux_capture_cells(tmux), coding, *kind);

        ASSERT_TRUE(feed_fifo(feed, tga.data() + part, tga.size() - part)) << "zub stopped reading; " << seen(tmux);
        close(feed);
        ASSERT_TRUE(tmux_wait_until_done(tmux)) << seen(tmux);
        const long compressed = static_cast<long>(std::filesystem::file_size(folder.path / "PIPE.ZUB"));
        expect_screen(tmux_capture_cells(tmux), zub_final_screen(*kind->glyphs, {64, 64, 12306, 64, 64, compressed}), *kind);
        EXPECT_EQ(tmux_query(tmux, "#{cursor_flag} #{cursor_x},#{cursor_y}"), "1 0,23") << "cursor shown at (1, 24)";
    }
}

TEST_F(Screens, UnzubWhileDecodingAndAtTheEnd) {
    // A stream of some 200 KB, fed half at first: unzub decodes what it has and waits.
    const bytes stream = coded_stream(ZUB_BINARY, folder.path, random_picture(256, 256, 64, 5), 2, 16);
    ASSERT_GT(stream.size(), 150000u);
    tmux_session tmux;
    const std::filesystem::path pipe_path = fifo("PIPE.ZUB");
    ASSERT_TRUE(tmux_start(tmux, in_folder(tmux_utf8, std::string(UNZUB_BINARY) + " PIPE.ZUB")));
    const int feed = open_feed(tmux, pipe_path);
    ASSERT_GE(feed, 0) << "unzub never opened its input; " << seen(tmux);
    ASSERT_TRUE(feed_fifo(feed, stream.data(), stream.size() / 2)) << "unzub stopped reading; " << seen(tmux);

    // The bar stands somewhere short of its end, once unzub has decoded what it has and waits (the
    // same bar in two looks: while it still grows, a later capture would show more cells); the rest
    // is the title screen scrolled by two rows.
    int cells = 0;
    int cells_before = -1;
    std::vector<std::string> rows;
    const bool decoding = tmux_wait_for(tmux, [&cells, &cells_before](const std::vector<std::string>& now) {
        if (now.size() < 23) return false;
        const std::vector<std::string> bar_row = glyphs(now[22]);
        const int before = cells_before;
        cells = static_cast<int>(std::find_if(bar_row.begin(), bar_row.end(), [](const std::string& g) { return g != "▒"; }) - bar_row.begin());
        cells_before = cells;
        return cells > 0 && cells < 80 && cells == before;
    }, rows);
    EXPECT_TRUE(decoding) << "no bar short of its end; " << screen_text(rows);
    expect_screen(tmux_capture_cells(tmux), title_screen(unzub_screen, utf8_glyphs, cells), tmux_utf8);

    ASSERT_TRUE(feed_fifo(feed, stream.data() + stream.size() / 2, stream.size() - stream.size() / 2))
        << "unzub stopped reading; " << seen(tmux);
    close(feed);
    ASSERT_TRUE(tmux_wait_until_done(tmux)) << seen(tmux);
    expect_screen(tmux_capture_cells(tmux), unzub_final_screen(utf8_glyphs), tmux_utf8);
    EXPECT_EQ(tmux_query(tmux, "#{cursor_flag} #{cursor_x},#{cursor_y}"), "1 0,24") << "cursor shown at (1, 25)";
}

TEST_F(Screens, MessagesAfterTheTitleScreenStandBelowThePanel) {
    // zub: the picture comes through a pipe that ends after one band.
    {
        tmux_session tmux;
        const std::filesystem::path pipe_path = fifo("PIPE.TGA");
        ASSERT_TRUE(tmux_start(tmux, in_folder(tmux_utf8, std::string(ZUB_BINARY) + " PIPE.TGA 8 4")));
        const int feed = open_feed(tmux, pipe_path);
        ASSERT_GE(feed, 0) << "zub never opened its input; " << seen(tmux);
        const bytes tga = tga_bytes(random_picture(64, 64, 6, 2));
        ASSERT_TRUE(feed_fifo(feed, tga.data(), 18 + 64 * 8 * 3)) << "zub stopped reading; " << seen(tmux);
        close(feed);
        ASSERT_TRUE(tmux_wait_until_done(tmux)) << seen(tmux);
        expect_screen(tmux_capture_cells(tmux),
                      message_screen(zub_screen, utf8_glyphs, "Unable to read 'PIPE.TGA': the file ends before its pixel data."), tmux_utf8);
        EXPECT_EQ(tmux_query(tmux, "#{cursor_flag}"), "1");
    }
    // unzub: a header that is not that of a stream.
    {
        tmux_session tmux;
        write_file(folder.path / "PIC.ZUB", {2, 0, 2, 0, 9, 2});
        ASSERT_TRUE(tmux_start(tmux, in_folder(tmux_utf8, std::string(UNZUB_BINARY) + " pic.zub")));
        ASSERT_TRUE(tmux_wait_until_done(tmux)) << seen(tmux);
        expect_screen(tmux_capture_cells(tmux),
                      message_screen(unzub_screen, utf8_glyphs, "Unable to read 'PIC.ZUB': its header is not that of a ZUB stream."), tmux_utf8);
        EXPECT_EQ(tmux_query(tmux, "#{cursor_flag}"), "1");
    }
}

TEST_F(Screens, LastScreensHoldOnLargerTerminalsAndWithOutputRedirected) {
    const picture image = random_picture(64, 48, 6, 1);
    write_file(folder.path / "SRC.TGA", tga_bytes(image));
    ASSERT_EQ(run_program(ZUB_BINARY, {"SRC.TGA", "4", "4"}, {.directory = folder.path.string()}).exit_status, 0);
    const long compressed = static_cast<long>(std::filesystem::file_size(folder.path / "SRC.ZUB"));
    std::filesystem::rename(folder.path / "SRC.ZUB", folder.path / "CODED.ZUB");
    const std::string zub_run = std::string(ZUB_BINARY) + " src.tga 4 4";
    const std::string unzub_run = std::string(UNZUB_BINARY) + " coded.zub";

    const struct {
        std::string command;
        bool zub;
        int columns, rows;
        const terminal_kind* kind;
    } cases[] = {
        {zub_run, true, 80, 25, &tmux_utf8},
        {zub_run, true, 100, 40, &tmux_utf8},
        {zub_run + " > OUT.TXT", true, 80, 25, &tmux_utf8},
        {zub_run + " > OUT.TXT", true, 100, 40, &vt100_ascii},
        {unzub_run, false, 80, 25, &vt100_ascii},
        {unzub_run, false, 100, 40, &tmux_utf8},
        {unzub_run + " > OUT.TXT", false, 80, 25, &tmux_utf8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << " on " << c.columns << "x" << c.rows << " " << c.kind->term);
        tmux_session tmux;
        ASSERT_TRUE(tmux_start(tmux, in_folder(*c.kind, c.command), c.columns, c.rows));
        ASSERT_TRUE(tmux_wait_until_done(tmux)) << seen(tmux);
        const screen_model last = c.zub ? zub_final_screen(*c.kind->glyphs, {64, 48, 64 * 48 * 3 + 18, 64, 48, compressed})
                                        : unzub_final_screen(*c.kind->glyphs);
        expect_screen(tmux_capture_cells(tmux, c.columns, c.rows), last, *c.kind);
        // The whole screen scrolls again, and the cursor stands where the program left it, shown.
        EXPECT_EQ(tmux_query(tmux, "#{scroll_region_upper}-#{scroll_region_lower}"), "0-" + std::to_string(c.rows - 1));
        EXPECT_EQ(tmux_query(tmux, "#{cursor_flag} #{cursor_x},#{cursor_y}"), c.zub ? "1 0,23" : "1 0,24");
    }
}

}  // namespace
