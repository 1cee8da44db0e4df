/*
 * Checks, on literal strings alone, how arguments become numbers and how an input name becomes an
 * output name. Both name functions change just the part after the last '/', and folders pass
 * through as they are. The tests share no state and can run in any order.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Leading blanks and one sign are accepted, then digits up to the first other character. Without
// digits the result is 0, so "abc" cannot be told from "0". Values out of range stop at the limits
// of int.
TEST(CommandLine, DecimalNumbersAreReadLikeTheProgramsAlwaysDid) {
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"4", 4},         {"  8", 8},       {"\t16", 16},   {"+2", 2},     {"-254", -254}, {"258", 258},
        {"3abc", 3},      {"abc", 0},       {"", 0},        {"-", 0},      {"+", 0},       {" - 3", 0},
        {"0004", 4},      {"99999999999999999999", INT_MAX}, {"-99999999999999999999", INT_MIN},
        {"4294967298", INT_MAX},  // would wrap to 2 in 32 bits
    };
    for (const auto& test : cases) EXPECT_EQ(zub::parse_decimal(test.text), test.value) << '"' << test.text << '"';
}

TEST(CommandLine, OnlyTheFilePartIsUpperCased) {
    EXPECT_EQ(zub::upper_case_file_part("pic.tga"), "PIC.TGA");
    EXPECT_EQ(zub::upper_case_file_part("some/dir/pic.tga"), "some/dir/PIC.TGA");
    EXPECT_EQ(zub::upper_case_file_part("/abs/Mixed-Case_ä.tga"), "/abs/MIXED-CASE_ä.TGA");  // a to z only
    EXPECT_EQ(zub::upper_case_file_part("dir/"), "dir/");
}

// Everything from the first match on is replaced, so "A.TGA.OLD" loses ".OLD" too.
TEST(CommandLine, OutputNamesReplaceTheFirstExtensionOfTheFilePart) {
    const struct {
        const char* input;
        const char* output;  // nullptr: no output name
    } cases[] = {
        {"PIC.TGA", "PIC.ZUB"},
        {"A.TGA.OLD", "A.ZUB"},
        {"C:\\X.TGA\\P.TGA", "C:\\X.ZUB"},  // no folder separator here: one file part
        {"x.TGA/PIC.TGA", "x.TGA/PIC.ZUB"},  // a folder's ".TGA" never counts
        {"x.TGA/PIC.BMP", nullptr},
        {"PIC.BMP", nullptr},
        {".TGA", ".ZUB"},
        {"a-very-long-file-name-beyond-twenty-five-characters.TGA", "a-very-long-file-name-beyond-twenty-five-characters.ZUB"},
    };
    for (const auto& test : cases) {
        const auto output = zub::replace_extension(test.input, ".TGA", ".ZUB");
        if (test.output == nullptr) {
            EXPECT_FALSE(output.has_value()) << test.input;
        } else {
            // Must be an ASSERT, since the next line dereferences the optional.
            ASSERT_TRUE(output.has_value()) << test.input;
            EXPECT_EQ(*output, test.output);
        }
    }
}

}  // namespace
