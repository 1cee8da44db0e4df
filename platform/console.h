#pragma once
// The small layer between the programs and the text console, the keyboard and standard output.
//
// The programs draw on an 80x25 PC-style text screen. Two kinds of output are used side by side:
//  - console writes (console_*): text at the cursor in the current colours, sent to the controlling
//    terminal as ECMA-48 sequences; they never go to a redirected standard output;
//  - stream writes (stream_write): text on standard output, flushed after every call when standard
//    output is a terminal. When standard output is redirected while a full-screen terminal is in use,
//    the same text is also shown on the terminal, so the screen looks the same either way.
// Console writes and stream_write_cp437 take code page 437 text: bytes below 0x80 are ASCII, the
// box-drawing bytes and the medium shade used by the screens are turned into UTF-8 in a UTF-8 locale
// and into ASCII look-alikes in any other locale. stream_write takes plain text, such as messages
// that hold file names, and passes its bytes on as they are. Neither lets a control byte other than
// tab, newline and carriage return through.
//
// With no usable terminal (none at all, TERM unset, "dumb" or unknown, or smaller than 80x25) the
// layer is in plain mode: console writes do nothing, no escape sequence is written anywhere, and the
// callers draw a plain line-by-line display with stream writes instead.

#include <string_view>

namespace zub {

// Opens the console: picks full-screen or plain mode, puts the keyboard (when standard input is a
// terminal) into the key-test mode, and makes sure every ending of the process (return from main,
// exit(), SIGINT, SIGTERM, SIGHUP) gives the terminal back as it was found. SIGTSTP gives it back
// too and SIGCONT takes it again. Calling it twice does nothing the second time.
void console_open();

// Gives the terminal back as console_open found it: cursor shown, colours and attributes reset,
// scrolling region reset, termios restored (TCSANOW, so a waiting key stays unread). Safe to call
// any number of times; the layer also calls it itself at exit and on the signals above.
void console_close();

// True when full-screen drawing is in use; false in plain mode (and before console_open).
bool console_is_full();

// True when the locale's character set (LC_CTYPE from the environment) is UTF-8: the choice between
// UTF-8 and ASCII glyphs, for callers that shape text for the same terminal. Valid before
// console_open.
bool console_utf8();

// Console writes. In plain mode each of these does nothing.
// Colours are PC text colours: 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown,
// 7 light grey, 8 dark grey, 9 light blue, 10 light green, 11 light cyan, 12 light red,
// 13 light magenta, 14 yellow, 15 white; a foreground of colour + 128 blinks.
void console_clear_screen();                        // whole screen in the current colours, cursor to (1, 1)
void console_clear_rows(int first_row, int last_row);  // whole rows, current colours; cursor left at (1, first_row)
void console_set_foreground(int colour);            // 0..15, plus 128 for blinking
void console_set_background(int colour);            // 0..7
void console_move(int column, int row);             // both from 1, within 80x25
void console_hide_cursor();
void console_show_cursor();                         // the normal cursor
void console_write(std::string_view cp437_text);    // at the cursor; '\r' goes to column 1 of the row

// A stream write: text on standard output, flushed when standard output is a terminal. In full mode
// with standard output redirected, also shown on the terminal. Returns false if writing standard
// output failed.
bool stream_write(std::string_view text);

// A stream write of code page 437 text (the bar cells), mapped as above.
bool stream_write_cp437(std::string_view cp437_text);

// True when a key press is waiting on a terminal keyboard. The key is not read: it stays there for
// whatever reads the keyboard next. Always false when standard input is not a terminal (a file,
// /dev/null, a pipe, or closed).
bool key_waiting();

// A file to remove if a signal ends the run before the file is complete (nullptr: none). The path is
// copied; the layer removes it from its signal handlers with unlink().
void console_set_abort_file(const char* path);

}  // namespace zub
