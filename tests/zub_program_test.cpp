// The zub program run as a user runs it: its command line, its refusals and its files.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/program_runner.h"
#include "tests/support/tga_fixture.h"

namespace {

using zub_test::picture;
using zub_test::run_result;
namespace fs = std::filesystem;

// Written out in full, with the same frame that message() gives the other texts: one newline
// before and three after.
const std::string usage_text =
    "\nUsage: 'zub filename x y'\n\n   filename = file to be zubbed\n"
    "   x = size of compression matrix  (2 to 8)\n   y = number of colors in matrix  (2, 4, 8, 16)\n\n\n";

// Puts a refusal into the frame zub prints around it. Tests that compare the whole output with the
// result also prove that no title, bar or second message was written.
std::string message(const std::string& line) { return "\n" + line + "\n\n\n"; }
const std::string size_message = message("Size paramter must be in the range of 2 to 8.");
const std::string colours_message = message("Colors paramter must be 2, 4, 8, or 16.");
// One text serves two refusals: a name without the .TGA extension and a size outside the limits. A
// test that expects it must therefore make sure that only one of the two can apply.
const std::string format_message = message("Original graphics must be in TARGA uncompressed format and\nless than 2048x2048");
const std::string depth_message = message("This version of ZUB only works on 24-bit TARGA files.");

// Each test fills its own scratch folder through put(), runs zub inside it as a child process, and
// compares the output, the exit status and the folder's contents. No terminal is involved, so the
// output is the plain text.
class ZubProgram : public testing::Test {
protected:
    zub_test::scratch_folder folder;

    // The names given are relative to the folder, so the expected messages need no path.
    // FailedWriteKeepsTheEarlierStreamAndReportsNoSizes is the one test that passes a size limit.
    run_result zub(const std::vector<std::string>& arguments, long file_size_limit = -1) {
        return zub_test::run_program(ZUB_BINARY, arguments, {.directory = folder.path.string(), .file_size_limit = file_size_limit});
    }
    void put(const std::string& name, const std::vector<std::uint8_t>& bytes) { zub_test::write_file(folder.path / name, bytes); }
    std::vector<std::string> files() { return zub_test::folder_contents(folder.path); }
};

// A 4 x 4 picture divides evenly into blocks of 2 or 4. The options change header fields without
// changing the 4 x 4 size asked for here, so a header can claim what the picture is not.
std::vector<std::uint8_t> small_tga(const zub_test::tga_options& options = {}) {
    return zub_test::tga_bytes(zub_test::random_picture(4, 4, 3, 1), options);
}

TEST_F(ZubProgram, WrongArgumentCountGivesUsageAndTouchesNothing) {
    put("PIC.TGA", small_tga());
    // Three arguments are the right number, so 0, 1, 2 and 4 are tried. The first entry spells out
    // its type because the list's type cannot be deduced from the bare braces that follow.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"PIC.TGA"}, {"PIC.TGA", "4"}, {"PIC.TGA", "4", "4", "4"}}) {
        const run_result result = zub(arguments);
        EXPECT_EQ(result.output, usage_text) << arguments.size() << " arguments";
        EXPECT_EQ(result.exit_status, 1);
    }
    EXPECT_EQ(files(), std::vector<std::string>{"PIC.TGA"});
}

// The tests run in their order and only the first failing one speaks.
TEST_F(ZubProgram, RefusalsComeInTheOrderOfTheTests) {
    // Each file is wrong in a chosen way: PIC.BMP only in its name, DEEP.TGA only in its depth,
    // and WIDE.TGA in both size and depth, which shows which of the two tests comes first.
    put("PIC.TGA", small_tga());
    put("PIC.BMP", small_tga());
    put("WIDE.TGA", small_tga({.width_field = 2049, .depth = 32}));
    put("DEEP.TGA", small_tga({.depth = 32}));
    // Several rows break two rules at once, and the expected text shows which is tested first. In
    // an unsigned byte 258 and -254 would both become 2, and 260 would become 4, all of them
    // allowed values. Messages show the file name in upper case but leave the folder part as
    // typed. The last name has no .tga extension either, so its read error also shows that reading
    // comes before the format test.
    const struct {
        std::vector<std::string> arguments;
        std::string output;
    } cases[] = {
        {{"missing.tga", "1", "3"}, message("Unable to open 'MISSING.TGA' for input.")},  // before x and y
        {{"dir/missing.tga", "4", "4"}, message("Unable to open 'dir/MISSING.TGA' for input.")},
        {{"PIC.TGA", "1", "3"}, size_message},  // before y
        {{"PIC.TGA", "9", "4"}, size_message},
        {{"PIC.TGA", "258", "4"}, size_message},  // not taken modulo 256
        {{"PIC.TGA", "-254", "4"}, size_message},
        {{"PIC.TGA", "abc", "4"}, size_message},
        {{"PIC.TGA", "4", "3"}, colours_message},
        {{"PIC.TGA", "4", "32"}, colours_message},
        {{"PIC.TGA", "4", "260"}, colours_message},
        {{"PIC.TGA", "4", "x"}, colours_message},
        {{"PIC.BMP", "4", "4"}, format_message},  // the header would pass
        {{"WIDE.TGA", "4", "4"}, format_message},  // size before depth
        {{"DEEP.TGA", "4", "4"}, depth_message},
        {{"/proc/self/mem", "4", "4"}, message("Unable to read '/proc/self/MEM': Input/output error.")},  // opens, cannot be read
    };
    for (const auto& test : cases) {
        const run_result result = zub(test.arguments);
        EXPECT_EQ(result.output, test.output) << test.arguments[0] << " " << test.arguments[1] << " " << test.arguments[2];
        EXPECT_EQ(result.exit_status, 1);
    }
    // The four sources alone remain: no refusal may leave a stream behind. The expected names
    // stand in alphabetical order, as in the other lists here.
    EXPECT_EQ(files(), (std::vector<std::string>{"DEEP.TGA", "PIC.BMP", "PIC.TGA", "WIDE.TGA"}));
}

TEST_F(ZubProgram, SizesOutsideOneTo2048AreRefused) {
    // 2048 is tried with each side and so is 2049. Read as signed 16-bit numbers, 0xFFFF and
    // 0x8000 would be negative and would slip past a test for the upper limit alone.
    const struct {
        int width, height;
        bool accepted;
    } cases[] = {
        {2048, 2, true}, {2, 2048, true}, {2049, 2, false}, {2, 2049, false}, {0, 2, false},
        {2, 0, false},   {0xFFFF, 2, false}, {2, 0x8000, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::Message() << test.width << " x " << test.height);
        // The pixel data always holds the rows a run codes, so only the size can decide.
        const int width = test.width > 0 && test.width <= 2048 ? test.width : 2;
        const int height = test.height > 0 && test.height <= 2048 ? test.height : 2;
        put("SIZE.TGA", zub_test::tga_bytes(zub_test::random_picture(width, height, 2, 3),
                                            {.width_field = test.width, .height_field = test.height}));
        // A stream left by an earlier accepted case would otherwise make the existence checks
        // below meaningless.
        fs::remove(folder.path / "SIZE.ZUB");
        const run_result result = zub({"SIZE.TGA", "2", "2"});
        if (test.accepted) {
            EXPECT_EQ(result.exit_status, 0) << result.output;
            EXPECT_TRUE(fs::exists(folder.path / "SIZE.ZUB"));
        } else {
            EXPECT_EQ(result.output, format_message);
            EXPECT_FALSE(fs::exists(folder.path / "SIZE.ZUB"));
        }
    }
}

TEST_F(ZubProgram, NumbersWithTrailingTextAreAccepted) {
    put("PIC.TGA", small_tga());
    // Reading stops at the first character that is not a digit, and leading blanks are skipped:
    // "2abc" counts as 2 and " 4x" as 4.
    const run_result result = zub({"PIC.TGA", "2abc", " 4x"});
    EXPECT_EQ(result.exit_status, 0) << result.output;
    const auto stream = zub_test::read_file(folder.path / "PIC.ZUB");
    // Guards the two reads below, which take the block size and the colour count from bytes 4 and
    // 5 of the header.
    ASSERT_GE(stream.size(), 6u);
    EXPECT_EQ(stream[4], 2);
    EXPECT_EQ(stream[5], 4);
}

TEST_F(ZubProgram, NamesAreOpenedAsTypedThenUpperCasedAndOutputGoesBesideTheSource) {
    fs::create_directories(folder.path / "shots.tga");
    put("lower.tga", small_tga());
    put("UPPER.TGA", small_tga());
    put("shots.tga/pic.tga", small_tga());
    const std::string long_name = "a-picture-name-well-beyond-twenty-five-characters.tga";
    // 251 + 4 = 255 characters, so a temporary file named by adding anything to this name could
    // not be created.
    const std::string longest_name = std::string(251, 'p') + ".tga";  // the longest a file name may be
    put(long_name, small_tga());
    put(longest_name, small_tga());
    // Only the part after the last slash is put in upper case, and the stream is written into the
    // source's folder. In "shots.tga/pic.tga" a search for the first ".tga" would cut the path in
    // the wrong place.
    const struct {
        std::string argument;
        std::string output;
    } cases[] = {
        {"lower.tga", "LOWER.ZUB"},                // as typed
        {"upper.tga", "UPPER.ZUB"},                // found under the upper-cased name
        {"shots.tga/pic.tga", "shots.tga/PIC.ZUB"},  // the folder's ".tga" is not the extension
        {long_name, "A-PICTURE-NAME-WELL-BEYOND-TWENTY-FIVE-CHARACTERS.ZUB"},
        {longest_name, std::string(251, 'P') + ".ZUB"},
    };
    for (const auto& test : cases) {
        const run_result result = zub({test.argument, "2", "4"});
        EXPECT_EQ(result.exit_status, 0) << test.argument << ": " << result.output;
        EXPECT_TRUE(fs::exists(folder.path / test.output)) << test.output;
    }
}

// A name in a message must not move the cursor or start an escape sequence on the terminal, in any
// locale; a readable name in the user's encoding stays as it is.
TEST_F(ZubProgram, ControlCharactersInNamesShowAsQuestionMarks) {
    fs::create_directory(folder.path / "P\tQ.ZUB");  // in the way of the stream of p\tq.tga
    put("p\tq.tga", small_tga());
    // The literal is split because a hex escape takes every hex digit that follows: without the
    // break, "31" would become part of \x9b.
    const std::string forged = "x\rFAKE\n\x9b" "31m.tga";
    // The locale decides what one character is. The bytes C2 9B are a single control character in
    // UTF-8 and give one question mark; in the C locale they are judged one by one, so C2 stays
    // and 9B is replaced. The last case opens its input and fails only at the output, so that
    // message is covered too.
    const struct {
        const char* locale;
        std::string argument, output;
    } cases[] = {
        {"C.UTF-8", forged, message("Unable to open 'X?FAKE??31M.TGA' for input.")},
        {"C", forged, message("Unable to open 'X?FAKE??31M.TGA' for input.")},
        {"C.UTF-8", "x\xC2\x9B" "2J.tga", message("Unable to open 'X?2J.TGA' for input.")},  // the C1 CSI
        {"C", "x\xC2\x9B" "2J.tga", message("Unable to open 'X\xC2?2J.TGA' for input.")},
        {"C.UTF-8", "bild-\xC3\xA4.tga", message("Unable to open 'BILD-\xC3\xA4.TGA' for input.")},
        {"C.UTF-8", "p\tq.tga", message("Unable to open 'P?Q.ZUB' for output.")},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::Message() << test.locale << " " << testing::PrintToString(test.argument));
        // LC_ALL overrides the other locale variables, so the result does not depend on the
        // environment of the test run.
        const run_result result = zub_test::run_program(ZUB_BINARY, {test.argument, "4", "4"},
                                                        {.directory = folder.path.string(), .environment = {std::string("LC_ALL=") + test.locale}});
        EXPECT_EQ(result.output, test.output);
        EXPECT_EQ(result.exit_status, 1);
    }
}

TEST_F(ZubProgram, ShortInputIsRefusedWithoutOutput) {
    const std::vector<std::uint8_t> whole = zub_test::tga_bytes(zub_test::random_picture(6, 5, 4, 9));
    // With x = 2 a picture 5 rows high is coded for 4 rows, so 18 + 6 * 4 * 3 = 90 bytes are
    // needed. The cases lie on the borders: 17 bytes is one short of a header, 18 is a header
    // alone, and 89 is one short of the pixels.
    const struct {
        std::size_t keep;
        std::string output;
    } cases[] = {
        {0, message("Unable to read 'CUT.TGA': the file ends before its header.")},
        {17, message("Unable to read 'CUT.TGA': the file ends before its header.")},
        {18, message("Unable to read 'CUT.TGA': the file ends before its pixel data.")},
        {18 + 6 * 4 * 3 - 1, message("Unable to read 'CUT.TGA': the file ends before its pixel data.")},
    };
    for (const auto& test : cases) {
        put("CUT.TGA", std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<long>(test.keep)));
        const run_result result = zub({"CUT.TGA", "2", "4"});  // codes rows 0 to 3
        EXPECT_EQ(result.output, test.output) << test.keep << " bytes";
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(files(), std::vector<std::string>{"CUT.TGA"});
    }
    // Rows below the coded height are never read, so a file cut there is whole enough.
    put("CUT.TGA", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 18 + 6 * 4 * 3));
    EXPECT_EQ(zub({"CUT.TGA", "2", "4"}).exit_status, 0);
}

TEST_F(ZubProgram, ShortInputFromAPipeIsRefusedWithoutOutput) {
    // A pipe has no size to check in advance: the read itself runs short.
    const std::vector<std::uint8_t> whole = zub_test::tga_bytes(zub_test::random_picture(6, 6, 4, 9));
    // Half the picture: 3 of 6 rows, which is one whole band of two rows and half of the next.
    put("FEED.DATA", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 18 + 6 * 3 * 3));
    ASSERT_EQ(mkfifo((folder.path / "PIPE.TGA").c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens it. The trailing & lets the call
    // return, so that zub can be started as that reader.
    const std::string command = "cat " + (folder.path / "FEED.DATA").string() + " > " + (folder.path / "PIPE.TGA").string() + " &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const run_result result = zub({"PIPE.TGA", "2", "2"});
    EXPECT_EQ(result.exit_status, 1);
    // A search and not a comparison, because the input runs short only during the run, when the
    // display may already have been written.
    EXPECT_NE(result.output.find("\nUnable to read 'PIPE.TGA': the file ends before its pixel data.\n\n\n"), std::string::npos)
        << result.output;
    EXPECT_FALSE(fs::exists(folder.path / "PIPE.ZUB"));
}

TEST_F(ZubProgram, OutputThatCannotBeCreatedIsReported) {
    put("PIC.TGA", small_tga());
    // A folder cannot be opened for writing even by a privileged user, so the test does not depend
    // on file permissions.
    fs::create_directories(folder.path / "PIC.ZUB");  // a folder stands where the stream would go
    const run_result result = zub({"PIC.TGA", "2", "4"});
    EXPECT_EQ(result.output, message("Unable to open 'PIC.ZUB' for output."));
    EXPECT_EQ(result.exit_status, 1);

}

TEST_F(ZubProgram, FailedWriteKeepsTheEarlierStreamAndReportsNoSizes) {
    put("BIG.TGA", zub_test::tga_bytes(zub_test::random_picture(64, 64, 16, 5)));
    const std::vector<std::uint8_t> earlier = {1, 2, 3};
    put("BIG.ZUB", earlier);
    // 32 x 32 blocks of at most 14 bytes plus the header make up to 14342 bytes, so the limit of
    // 4096 is met in the middle of the stream.
    const run_result result = zub({"BIG.TGA", "2", "16"}, 4096);  // the stream needs about 14 KB
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.output.find("\nUnable to write 'BIG.ZUB': File too large.\n\n\n"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Compressed file size"), std::string::npos);
    // The old stream must survive byte for byte, so it may not be opened for overwriting before
    // the new one is complete. The list below shows that the unfinished one is removed.
    EXPECT_EQ(zub_test::read_file(folder.path / "BIG.ZUB"), earlier);
    EXPECT_EQ(files(), (std::vector<std::string>{"BIG.TGA", "BIG.ZUB"}));
}

TEST_F(ZubProgram, ExistingStreamIsReplaced) {
    put("PIC.TGA", small_tga());
    // Far longer than the new one-block stream: had the old file been written over without being
    // cut, its size would still be 1000.
    put("PIC.ZUB", std::vector<std::uint8_t>(1000, 0xAB));
    ASSERT_EQ(zub({"PIC.TGA", "4", "2"}).exit_status, 0);
    const auto stream = zub_test::read_file(folder.path / "PIC.ZUB");
    EXPECT_LT(stream.size(), 1000u);
    EXPECT_EQ(files(), (std::vector<std::string>{"PIC.TGA", "PIC.ZUB"}));
}

}  // namespace
