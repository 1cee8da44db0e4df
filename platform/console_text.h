#pragma once
// The pure text side of the console layer: what bytes the screens' code page 437 text and colours
// become on a terminal. Kept apart from console.cpp so it can be tested without a terminal.

#include <string>
#include <string_view>

namespace zub {

// Maps code page 437 text for output. ASCII printables, '\t', '\n' and '\r' pass through. The
// box-drawing bytes and the medium shade the screens use become UTF-8 when utf8 is true and ASCII
// look-alikes otherwise. Every other byte (other controls such as ESC, DEL, the rest of 0x80..0xFF)
// becomes '?', so caller text, file names included, can never carry an escape sequence or a raw
// byte >= 0x80 to the output.
std::string cp437_to_output(std::string_view cp437_text, bool utf8);

// Maps the program's own plain text for output: every byte passes as it is (a file name in the
// user's encoding stays readable) but for control bytes other than '\t', '\n' and '\r', which become
// '?', so a file name can never carry an escape sequence to the terminal.
std::string plain_to_output(std::string_view text);

// Text from outside the program (a file name, a system error text) made safe to stand in a message
// line: every C0 control (0x00..0x1F, tab, newline and carriage return included) and DEL become
// '?', so a name can neither send an escape sequence nor forge or overwrite a line. When utf8 is
// true, well-formed UTF-8 passes byte for byte except the C1 controls U+0080..U+009F (C2 80..C2 9F),
// which some terminals take as the start of an escape sequence and which become one '?' each, and
// each byte of a malformed sequence (a lone 0x9B, say) becomes '?'; otherwise every byte 0x80..0x9F
// becomes '?' and the other bytes pass.
std::string printable_text(std::string_view text, bool utf8);

// Number of colours to assume for a terminal, from the environment only: 16 when colorterm is set
// and not empty, or term names a terminal known to show the bright colours; else 8. Null is unset.
int terminal_colour_count(const char* term, const char* colorterm);

// The full attribute state as one SGR sequence, always starting from a reset ("\x1b[0...m"), so no
// bold or blink from an earlier state survives. foreground is a PC colour 0..15 plus 128 for blink,
// background 0..7; -1 leaves that one at the terminal's default. Bright foregrounds use 90..97 with
// 16 or more colours and bold plus 30..37 with fewer.
std::string sgr_sequence(int foreground, int background, int colour_count);

// False for a TERM that cannot draw the screen: unset, empty, "dumb" or "unknown".
bool term_can_draw(const char* term);

// False when a known size is smaller than 80x25; 0 means the terminal did not say.
bool size_can_draw(int columns, int rows);

}  // namespace zub
