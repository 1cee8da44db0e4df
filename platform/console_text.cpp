#include "platform/console_text.h"

#include <algorithm>
#include <cstring>

namespace zub {

namespace {

struct glyph {
    unsigned char cp437;
    const char* utf8;
    char ascii;
};

// Only the characters the screens draw; anything else above 0x7F is not expected in our text.
constexpr glyph glyphs[] = {
    {0xB1, "\xE2\x96\x92", '#'},  // medium shade
    {0xB3, "\xE2\x94\x82", '|'},  // light vertical
    {0xB4, "\xE2\x94\xA4", '+'},  // light vertical and left
    {0xB7, "\xE2\x95\x96", '+'},  // down double, left single
    {0xBA, "\xE2\x95\x91", '|'},  // double vertical
    {0xBC, "\xE2\x95\x9D", '+'},  // double up and left
    {0xC3, "\xE2\x94\x9C", '+'},  // light vertical and right
    {0xC4, "\xE2\x94\x80", '-'},  // light horizontal
    {0xC5, "\xE2\x94\xBC", '+'},  // light vertical and horizontal
    {0xCD, "\xE2\x95\x90", '='},  // double horizontal
    {0xD4, "\xE2\x95\x98", '+'},  // up single, right double
    {0xDA, "\xE2\x94\x8C", '+'},  // light down and right
};

// PC colour numbers run blue, green, cyan, red; ANSI runs red, green, yellow, blue.
constexpr int pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The length of the well-formed UTF-8 character that text starts with, or 0 when it starts with
// none: no overlong forms, surrogates or code points above U+10FFFF.
std::size_t utf8_character_length(std::string_view text) {
    const auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;   // overlong below
        if (lead == 0xED) second_high = 0x9F;  // surrogates above
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;   // overlong below
        if (lead == 0xF4) second_high = 0x8F;  // beyond U+10FFFF above
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < second_low || byte(1) > second_high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string printable_text(std::string_view text, bool utf8) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        std::size_t length = 1;
        bool shown = byte >= 0x20 && byte != 0x7F && (byte < 0x80 || byte > 0x9F);
        if (utf8 && byte >= 0x80) {
            // A malformed sequence is replaced a byte at a time: the bytes after its lead are
            // looked at again on their own.
            length = std::max<std::size_t>(utf8_character_length(text.substr(at)), 1);
            shown = length > 1 && !(byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F);
        }
        if (shown) {
            out.append(text.substr(at, length));
        } else {
            out += '?';
        }
        at += length;
    }
    return out;
}

std::string cp437_to_output(std::string_view cp437_text, bool utf8) {
    std::string out;
    out.reserve(cp437_text.size());
    for (const char ch : cp437_text) {
        const auto byte = static_cast<unsigned char>(ch);
        if ((byte >= 0x20 && byte < 0x7F) || byte == '\t' || byte == '\n' || byte == '\r') {
            out += ch;
            continue;
        }
        char replacement = '?';
        for (const glyph& g : glyphs) {
            if (g.cp437 == byte) {
                if (utf8) {
                    out += g.utf8;
                    replacement = 0;
                } else {
                    replacement = g.ascii;
                }
                break;
            }
        }
        if (replacement != 0) out += replacement;
    }
    return out;
}

std::string plain_to_output(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        const auto byte = static_cast<unsigned char>(ch);
        if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F) ch = '?';
    }
    return out;
}

int terminal_colour_count(const char* term, const char* colorterm) {
    if (colorterm != nullptr && colorterm[0] != '\0') return 16;
    if (term == nullptr) return 8;
    if (std::strstr(term, "256color") != nullptr || std::strstr(term, "direct") != nullptr) return 16;
    static const char* const bright_families[] = {
        "xterm", "screen", "tmux", "rxvt", "linux", "vte", "kitty",
        "alacritty", "foot", "konsole", "gnome", "putty", "st",
    };
    for (const char* family : bright_families) {
        if (starts_with(term, family)) return 16;
    }
    return 8;
}

std::string sgr_sequence(int foreground, int background, int colour_count) {
    std::string sgr = "\x1b[0";
    if (foreground >= 0) {
        const int colour = foreground & 15;
        const bool bright = colour >= 8;
        const int ansi = pc_to_ansi[colour & 7];
        const bool many_colours = colour_count >= 16;
        if (bright && !many_colours) sgr += ";1";
        if ((foreground & 128) != 0) sgr += ";5";
        sgr += ';';
        sgr += std::to_string((bright && many_colours ? 90 : 30) + ansi);
    }
    if (background >= 0) {
        sgr += ';';
        sgr += std::to_string(40 + pc_to_ansi[background & 7]);
    }
    sgr += 'm';
    return sgr;
}

bool term_can_draw(const char* term) {
    return term != nullptr && term[0] != '\0' && std::strcmp(term, "dumb") != 0 &&
           std::strcmp(term, "unknown") != 0;
}

bool size_can_draw(int columns, int rows) {
    return (columns == 0 || columns >= 80) && (rows == 0 || rows >= 25);
}

}  // namespace zub
