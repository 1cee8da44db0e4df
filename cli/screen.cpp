/*
 * Draws a fixed text-mode display by cursor moves and colours, or writes plain lines in its place;
 * functions whose output differs between the two ask console_is_full on every call. After
 * draw_title_screen, and open_bar_row where the title left the cursor on the scale row, a fraction
 * goes through bar_cells to advance_bar, until an ending function or the report finishes the
 * display. The bar grows at the cursor, so other output between its steps would break it. The
 * state kept here is plain_bar_open, by which the plain endings finish an open line.
 */
#include "cli/screen.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/console.h"

namespace zub {

namespace {

// PC text colours used by the screens.
constexpr int black = 0;
constexpr int blue = 1;
constexpr int light_grey = 7;
constexpr int white = 15;
constexpr int blinking_light_red = 12 + 128;

constexpr int margin_width = 11;
constexpr int panel_inner_width = 55;
constexpr int panel_rows = 18;
// With one newline after each of the 18 panel rows this makes 21, before
// layout.newlines_after_panel adds its own; the fixed rows below must agree with that total.
constexpr int newlines_before_panel = 3;
constexpr int status_column = 22;
constexpr int status_row = 24;
constexpr int scale_row = 22;
constexpr int ruler_row = 23;
constexpr int report_first_row = 19;
constexpr int screen_rows = 25;

// Code page 437 box drawing.
constexpr char single_vertical = '\xB3';
constexpr char right_tee = '\xB4';
constexpr char top_right_double = '\xB7';
constexpr char double_vertical = '\xBA';
constexpr char bottom_right_double = '\xBC';
constexpr char left_tee = '\xC3';
constexpr char single_horizontal = '\xC4';
constexpr char cross = '\xC5';
constexpr char double_horizontal = '\xCD';
constexpr char bottom_left_double = '\xD4';
constexpr char top_left = '\xDA';
constexpr char medium_shade = '\xB1';

constexpr std::string_view scale_line =
    "0                  25                  50                  75                100";

// Plain mode keeps track of whether the bar line is still open, so the next text starts a line.
bool plain_bar_open = false;

std::string panel_row(int row, const title_layout& layout) {
    if (row == 0) return top_left + std::string(panel_inner_width, single_horizontal) + top_right_double;
    if (row == panel_rows - 1) {
        return bottom_left_double + std::string(panel_inner_width, double_horizontal) + bottom_right_double;
    }
    std::string inner(panel_inner_width, ' ');
    // Overwrites as many blanks as the title has characters, so the row stays 55 wide. That needs
    // blanks_before_title plus the title's length to be at most 55: a longer title pushes the
    // right edge out, and a start beyond 55 makes replace throw.
    if (row == 2) inner.replace(static_cast<std::size_t>(layout.blanks_before_title), layout.title.size(), layout.title);
    return single_vertical + inner + double_vertical;
}

std::string ruler_line() {
    std::string ruler(bar_cells_max, single_horizontal);
    ruler[0] = left_tee;  // columns 1, 20, 40, 60 and 80 carry the marks
    ruler[19] = ruler[39] = ruler[59] = cross;
    ruler[79] = right_tee;
    return ruler;
}

void close_plain_bar() {
    if (plain_bar_open) stream_write("\n");
    plain_bar_open = false;
}

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    // Text that is empty or all blanks ends here, as substr would throw for npos. Past this point
    // a non-blank exists, so the second search finds one too.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void draw_plain_title(const title_layout& layout) {
    std::string text = "\n";
    text += layout.title;
    text += "   ";
    text += trimmed(layout.status);
    text += "\n\n";
    text += scale_line;
    text += '\n';
    stream_write(text);
    // The scale line has ended, so the bar starts on a line of its own, which stays open until
    // close_plain_bar.
    plain_bar_open = true;
}

}  // namespace

void draw_title_screen(const title_layout& layout) {
    if (!console_is_full()) {
        draw_plain_title(layout);
        return;
    }
    console_set_foreground(white);
    console_set_background(black);
    console_clear_screen();
    stream_write(std::string(newlines_before_panel, '\n'));
    const std::string margin(margin_width, ' ');
    for (int row = 0; row < panel_rows; ++row) {
        console_set_background(black);
        console_write(margin);
        console_set_background(blue);
        console_write(panel_row(row, layout));
        // Rows that a newline scrolls in take the current background on most terminals: keep it black.
        console_set_background(black);
        stream_write("\n");
    }
    // The newlines run past the bottom row and scroll the panel up to the top of the screen.
    stream_write(std::string(static_cast<std::size_t>(layout.newlines_after_panel), '\n'));
    console_hide_cursor();
    console_move(status_column, status_row);
    console_set_foreground(blinking_light_red);
    console_write(layout.status);
    console_set_foreground(white);
    console_move(1, scale_row);
    console_write(scale_line);
    console_move(1, ruler_row);
    console_write(ruler_line());
    const int final_row = layout.cursor_on_scale_row ? scale_row : ruler_row;
    console_move(1, final_row);
    console_write("\r");
}

float coding_fraction_done(int coded_width, int rows_read, int coded_height) {
    const double rows = static_cast<float>(rows_read);
    // The width cancels out: with W 640, R 239 and H 480 this is 240 / 480, or 0.5, and bar_cells
    // makes 40 of it. The sum runs in double and is rounded to single once, on return.
    return static_cast<float>((coded_width * rows + coded_width) / coded_width / coded_height);
}

float decoding_fraction_done(int coded_width, int band_row, int column, int block_size, int coded_height) {
    if (coded_width <= 0 || coded_height <= 0) return 1.0f;
    const double rows = static_cast<float>(band_row);
    // With W 640, H 480, band_row 240, column 312 and block_size 8 this is (153600 + 320) / 640 /
    // 480, about 0.501, still 40 cells.
    return static_cast<float>((coded_width * rows + column + block_size) / coded_width / coded_height);
}

int bar_cells(float fraction_done) {
    // The product of the single-precision fraction and 80 is exact in double precision.
    const double cells = static_cast<double>(fraction_done) * bar_cells_max;
    // Written as a negation so that NaN, which coding_fraction_done yields for a width of 0, also
    // fills the bar instead of reaching the cast to int. Rounding in the fraction counts: 0.7 in
    // single precision lies just below 0.7, so it gives 55 cells, where a single-precision product
    // would round up to 56.
    if (!(cells < bar_cells_max)) return bar_cells_max;
    if (cells < 0) return 0;
    return static_cast<int>(cells);
}

void advance_bar(int cells, int& cell_count) {
    // Keeps the bar from shrinking, and the difference below from going negative and turning into
    // a huge size_t. From 10 to 13 cells, three are written.
    if (cells <= cell_count) return;
    stream_write_cp437(std::string(static_cast<std::size_t>(cells - cell_count), medium_shade));
    cell_count = cells;
}

void end_display() {
    if (!console_is_full()) {
        close_plain_bar();
        return;
    }
    console_show_cursor();
    console_set_foreground(light_grey);
    console_set_background(black);
}

void end_display_scrolled() {
    // Comes before the newline, so that the row scrolled in is black.
    end_display();
    if (!console_is_full()) return;
    console_move(1, screen_rows);
    stream_write("\n");
}

void open_bar_row() {
    // Plain mode needs no newline here, since draw_plain_title has already ended the scale line.
    if (console_is_full()) stream_write("\n");
}

void clear_for_message(int first_row) {
    if (!console_is_full()) {
        close_plain_bar();
        return;
    }
    console_clear_rows(first_row, screen_rows);
    end_display();
    // Moved last, so that the message starts at first_row wherever the clearing left the cursor.
    console_move(1, first_row);
}

void show_run_report(const run_report& report) {
    char original[64], original_bytes[32], coded[64], coded_bytes[32], percent[48];
    std::snprintf(original, sizeof original, "  Original file size: %d x %d", report.image_width, report.image_height);
    std::snprintf(original_bytes, sizeof original_bytes, "%ld bytes", report.source_size);
    std::snprintf(coded, sizeof coded, "Compressed file size: %d x %d", report.coded_width, report.coded_height);
    std::snprintf(coded_bytes, sizeof coded_bytes, "%ld bytes", report.compressed_size);
    std::snprintf(percent, sizeof percent, "Percent compressed: %.2f\n", static_cast<double>(report.percent_compressed));

    if (!console_is_full()) {
        close_plain_bar();
        // The sizes line up in column 40 as on the screen.
        auto line = [](const char* left, const char* right) {
            std::string text = left;
            // Pads to 39 characters, yet leaves at least one blank after a longer text. "
            // Original file size: 640 x 480" has 31, so 8 blanks follow.
            text.resize(std::max<std::size_t>(text.size() + 1, 39), ' ');
            return text + right + "\n";
        };
        stream_write(line(original, original_bytes) + line(coded, coded_bytes) + "\n" + percent);
        return;
    }
    // Text written to standard output takes the colours of the cells it covers, here those of the
    // rows just cleared in white on black; the light grey on black set at the end is what follows.
    console_clear_rows(report_first_row, screen_rows);
    console_move(1, 20);
    stream_write(original);
    console_move(40, 20);
    stream_write(original_bytes);
    console_move(1, 21);
    stream_write(coded);
    console_move(40, 21);
    stream_write(coded_bytes);
    console_move(1, 23);
    // The text carries its own newline, which takes the cursor from row 23 to row 24.
    stream_write(percent);
    end_display();
}

}  // namespace zub
