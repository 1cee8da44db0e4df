#pragma once
// The display both programs draw: the title panel, the blinking status line, the 0-to-100 scale with
// its ruler, the progress bar over the ruler, and zub's run report.
//
// On a full-screen terminal it is laid out on the top-left 80x25 cells. In plain mode (no usable
// terminal) the same information goes out as plain lines on standard output.
#include <string_view>

namespace zub {

inline constexpr int bar_cells_max = 80;

// What differs between the programs' title screens.
struct title_layout {
    std::string_view title;            // stands on the third panel row
    int blanks_before_title;           // between the left edge and the title
    std::string_view status;           // 36 characters, shown blinking at (22, 24)
    int newlines_after_panel;          // how far the screen scrolls: newlines after the 18 panel rows
    bool cursor_on_scale_row;          // leave the cursor at (1, 22) instead of (1, 23)
};

// Clears the screen and draws the title screen; the cursor ends hidden, white on black.
void draw_title_screen(const title_layout& layout);

// The share of the coded picture done while zub codes a band, rows_read counting that band:
// (rows_read + 1) / H, formed as (W * R + W) / W / H in single precision. The same for every block of
// a band, so the bar grows at a band's first block.
float coding_fraction_done(int coded_width, int rows_read, int coded_height);

// The share of the coded picture done once unzub has decoded the block before column, in the band
// that starts at row band_row: (W * r + column + x) / W / H, r in single precision, the sum in double,
// the result in single. A picture with no pixels (W or H of 0) counts as wholly done.
float decoding_fraction_done(int coded_width, int band_row, int column, int block_size, int coded_height);

// Cells of the bar for a fraction done: truncated, never more than 80.
int bar_cells(float fraction_done);

// Brings the bar from cell_count to cells cells; nothing when cells is not larger.
void advance_bar(int cells, int& cell_count);

struct run_report {
    int image_width;
    int image_height;
    long source_size;
    int coded_width;
    int coded_height;
    long compressed_size;
    float percent_compressed;
};

// Clears rows 19 to 25 and writes the sizes and the percentage saved; the cursor ends at (1, 24).
void show_run_report(const run_report& report);

// The normal cursor and light grey on black again, the rest of the screen left as it is.
void end_display();

// unzub's ending: the normal cursor, light grey on black, and a newline written at (1, 25), which
// scrolls the screen up by one row. Nothing is cleared.
void end_display_scrolled();

// unzub's title leaves the cursor on the scale row; this newline takes it to the bar's row.
void open_bar_row();

// Makes room for a message after the display was drawn: rows first_row to 25 cleared, normal cursor,
// light grey on black, the cursor at (1, first_row). The caller then writes the message.
void clear_for_message(int first_row);

}  // namespace zub
