#include "platform/console_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Encoded here rather than copied from the table, so a wrong byte in the table shows up.
std::string utf8_of(char32_t code_point) {
    std::string out;
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
    return out;
}

struct glyph_case {
    unsigned char cp437;
    char32_t code_point;
    char ascii;
};

constexpr glyph_case screen_glyphs[] = {
    {0xB1, U'\u2592', '#'}, {0xB3, U'\u2502', '|'}, {0xB4, U'\u2524', '+'},
    {0xB7, U'\u2556', '+'}, {0xBA, U'\u2551', '|'}, {0xBC, U'\u255D', '+'},
    {0xC3, U'\u251C', '+'}, {0xC4, U'\u2500', '-'}, {0xC5, U'\u253C', '+'},
    {0xCD, U'\u2550', '='}, {0xD4, U'\u2558', '+'}, {0xDA, U'\u250C', '+'},
};

TEST(Cp437ToOutput, ScreenGlyphsInBothLocales) {
    for (const glyph_case& g : screen_glyphs) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int{g.cp437});
        const std::string in(1, static_cast<char>(g.cp437));
        EXPECT_EQ(zub::cp437_to_output(in, true), utf8_of(g.code_point));
        EXPECT_EQ(zub::cp437_to_output(in, false), std::string(1, g.ascii));
    }
}

TEST(Cp437ToOutput, MixedTextKeepsAsciiAndOrder) {
    const std::string line = "\xDA\xC4 zub 1.10 \xC4\xB7\r\n\t|";
    EXPECT_EQ(zub::cp437_to_output(line, true),
              utf8_of(U'\u250C') + utf8_of(U'\u2500') + " zub 1.10 " + utf8_of(U'\u2500') +
                  utf8_of(U'\u2556') + "\r\n\t|");
    EXPECT_EQ(zub::cp437_to_output(line, false), "+- zub 1.10 -+\r\n\t|");
    EXPECT_EQ(zub::cp437_to_output("", true), "");
}

TEST(Cp437ToOutput, NoRawHighByteOrControlEverGetsThrough) {
    std::string every_byte;
    for (int b = 1; b < 256; ++b) every_byte += static_cast<char>(b);
    every_byte += '\0';
    for (const bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "utf8" : "ascii");
        const std::string out = zub::cp437_to_output(every_byte, utf8);
        for (const char ch : out) {
            const auto b = static_cast<unsigned char>(ch);
            if (!utf8) {
                EXPECT_LT(b, 0x80) << "raw byte in ASCII output";
            }
            EXPECT_TRUE(b >= 0x20 || b == '\t' || b == '\n' || b == '\r') << "control " << int{b};
            EXPECT_NE(b, 0x7F);
        }
        // Printable ASCII is unchanged.
        for (int b = 0x20; b < 0x7F; ++b) {
            EXPECT_EQ(zub::cp437_to_output(std::string(1, static_cast<char>(b)), utf8),
                      std::string(1, static_cast<char>(b)));
        }
    }
    // An unlisted high byte and an escape become a harmless '?'.
    EXPECT_EQ(zub::cp437_to_output("\x80\xFF\x1b[2J", true), "???[2J");
}

TEST(SgrSequence, ColourTable) {
    struct sgr_case {
        int foreground, background, colours;
        const char* expected;
    };
    const sgr_case cases[] = {
        {15, 1, 16, "\x1b[0;97;44m"},     // bright white on blue
        {15, 1, 8, "\x1b[0;1;37;44m"},    // the same where only bold gives brightness
        {140, 0, 16, "\x1b[0;5;91;40m"},  // blinking light red on black
        {140, 0, 8, "\x1b[0;1;5;31;40m"},
        {7, 0, 16, "\x1b[0;37;40m"},      // light grey on black: no bright, no bold
        {7, 0, 8, "\x1b[0;37;40m"},
        {1, 4, 16, "\x1b[0;34;41m"},      // PC blue and red swap places in ANSI
        {6, 3, 8, "\x1b[0;33;46m"},       // brown and cyan
        {8, 7, 16, "\x1b[0;90;47m"},      // dark grey is bright black
        {14, 5, 16, "\x1b[0;93;45m"},     // yellow on magenta
        {130, 2, 8, "\x1b[0;5;32;42m"},   // blinking green on green, no bold
        {11, -1, 16, "\x1b[0;96m"},       // background not set yet: the terminal's own
        {-1, 6, 16, "\x1b[0;43m"},
    };
    for (const sgr_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.foreground << " on " << c.background << ", "
                                        << c.colours << " colours");
        EXPECT_EQ(zub::sgr_sequence(c.foreground, c.background, c.colours), c.expected);
    }
}

TEST(TerminalColourCount, FromTermAndColorterm) {
    struct count_case {
        const char* term;
        const char* colorterm;
        int expected;
    };
    const count_case cases[] = {
        {"xterm", nullptr, 16},         {"xterm-256color", nullptr, 16},
        {"screen.xterm-new", nullptr, 16}, {"tmux-256color", nullptr, 16},
        {"linux", nullptr, 16},         {"st-256color", nullptr, 16},
        {"foot", nullptr, 16},          {"myterm-direct", nullptr, 16},
        {"vt100", nullptr, 8},          {"vt220", nullptr, 8},
        {"ansi", nullptr, 8},           {"cons25", nullptr, 8},
        {nullptr, nullptr, 8},          {"vt100", "truecolor", 16},
        {"vt100", "", 8},               {nullptr, "24bit", 16},
    };
    for (const count_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "TERM=" << (c.term ? c.term : "(unset)")
                                        << " COLORTERM=" << (c.colorterm ? c.colorterm : "(unset)"));
        EXPECT_EQ(zub::terminal_colour_count(c.term, c.colorterm), c.expected);
    }
}

}  // namespace

namespace {

// Messages carry file names in the user's own encoding: they pass as they are, but no control byte
// can reach the terminal through them.
TEST(PlainToOutput, NamesPassAndControlsAreNeutralised) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"Unable to open 'PIC.TGA' for input.\n", "Unable to open 'PIC.TGA' for input.\n"},
        {"bild-\xC3\xA4-\xC3\xB1.TGA", "bild-\xC3\xA4-\xC3\xB1.TGA"},  // UTF-8 with bytes the box map knows
        {"\xB1\xC4", "\xB1\xC4"},                                       // no glyph mapping here
        {"a\x1b[2Jb\x07\x7F\tc\r\n", "a?[2Jb??\tc\r\n"},
        {std::string("x\0y", 3), "x?y"},
    };
    for (const auto& test : cases) EXPECT_EQ(zub::plain_to_output(test.in), test.out);
}

}  // namespace

namespace {

// Names and system texts in message lines: nothing that moves the cursor or starts a sequence gets
// through, in either kind of locale, and readable names stay as they are.
TEST(PrintableText, ControlsAndMalformedBytesBecomeQuestionMarks) {
    const struct {
        const char* what;
        std::string in, utf8, other;  // the text, and what it becomes in a UTF-8 locale and in others
    } cases[] = {
        {"plain ASCII", "PIC.TGA: No such file", "PIC.TGA: No such file", "PIC.TGA: No such file"},
        {"a forged line", "x\rFAKE\n\x9b" "31m.tga", "x?FAKE??31m.tga", "x?FAKE??31m.tga"},
        {"tab, escape, bell, DEL", "a\tb\x1b[2Jc\x07\x7F", "a?b?[2Jc??", "a?b?[2Jc??"},
        {"NUL", std::string("x\0y", 3), "x?y", "x?y"},
        {"C1 controls, first and last", "<\xC2\x80|\xC2\x85|\xC2\x9F>", "<?|?|?>", "<\xC2?|\xC2?|\xC2?>"},
        {"no-break space after the C1 range", "\xC2\xA0", "\xC2\xA0", "\xC2\xA0"},
        {"two-byte letters", "bild-\xC3\xA4-\xC3\xB1.TGA", "bild-\xC3\xA4-\xC3\xB1.TGA", "bild-\xC3\xA4-\xC3\xB1.TGA"},
        {"three bytes", "\xE2\x82\xAC", "\xE2\x82\xAC", "\xE2?\xAC"},
        {"four bytes", "\xF0\x9D\x84\x9E", "\xF0\x9D\x84\x9E", "\xF0???"},
        {"cut short", "\xE2\x82" "A", "??A", "\xE2?A"},
        {"cut short at the end", "A\xF0\x9D\x84", "A???", "A\xF0??"},
        {"lone continuation bytes", "\x9B\xBF", "??", "?\xBF"},
        {"overlong", "\xC0\xAF\xE0\x80\xAF", "?????", "\xC0\xAF\xE0?\xAF"},
        {"surrogate", "\xED\xA0\x80", "???", "\xED\xA0?"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80\xF5", "?????", "\xF4???\xF5"},
        {"Latin-1", "\xE9t\xE9", "?t?", "\xE9t\xE9"},
        {"a good character after a bad lead", "\xE2\xC3\xA4", "?\xC3\xA4", "\xE2\xC3\xA4"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(zub::printable_text(test.in, true), test.utf8);
        EXPECT_EQ(zub::printable_text(test.in, false), test.other);
    }
    for (int b = 0; b < 0x20; ++b) {
        EXPECT_EQ(zub::printable_text(std::string(1, static_cast<char>(b)), true), "?") << "byte " << b;
        EXPECT_EQ(zub::printable_text(std::string(1, static_cast<char>(b)), false), "?") << "byte " << b;
    }
}

}  // namespace
