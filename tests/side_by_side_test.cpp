// Many runs of a program at once, all writing the same output name. Each run writes a temporary file
// and renames it into place when it is complete, so whoever looks at the name, while the runs go or
// after, finds the earlier file or one run's whole output, never a mix, and no temporary file stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <thread>
#include <unistd.h>

#include "tests/support/program_runner.h"
#include "tests/support/tga_fixture.h"
#include "tests/support/watched_run.h"

namespace {

using bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

constexpr int run_count = 16;
constexpr auto run_limit = std::chrono::seconds(60);
const bytes earlier_output = {'o', 'l', 'd'};

// A picture large enough that a run takes a while: 256 K pixels of 40 colours.
zub_test::picture big_picture(unsigned seed) { return zub_test::random_picture(512, 512, 40, seed); }

// The output of one run alone; the output is removed again.
bytes single_run_output(const char* binary, const fs::path& folder, const std::vector<std::string>& arguments,
                        const std::string& output_name) {
    const zub_test::run_result result = zub_test::run_program(binary, arguments, {.directory = folder.string()});
    EXPECT_EQ(result.exit_status, 0) << result.output;
    if (result.exit_status != 0) return {};
    bytes output = zub_test::read_file(folder / output_name);
    fs::remove(folder / output_name);
    return output;
}

// Starts one run per argument list at the same moment (each waits on a gate before exec) over an
// earlier file of output_name, reads that name over and over while they go, and checks every run,
// every look and what is left against the outputs the runs may give.
void run_side_by_side(const char* binary, const fs::path& folder, const std::vector<std::vector<std::string>>& runs,
                      const std::string& output_name, const std::vector<bytes>& possible_outputs) {
    ASSERT_FALSE(possible_outputs.empty());
    const std::vector<std::string> inputs = zub_test::folder_contents(folder);
    zub_test::write_file(folder / output_name, earlier_output);

    int gate[2];
    ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
    std::vector<zub_test::watched_child> children;
    for (const std::vector<std::string>& arguments : runs) {
        children.push_back(zub_test::start_watched(binary, arguments, {.directory = folder.string(), .gate_fd = gate[0], .gate_write_fd = gate[1]}));
        EXPECT_GT(children.back().pid, 0) << "run " << children.size() - 1 << " could not be started";
    }

    std::atomic<bool> done{false};
    int looks = 0, looks_at_a_temporary = 0;
    std::vector<std::string> mixes;
    std::thread observer([&] {
        while (!done) {
            ++looks;
            std::error_code listing_error;  // names come and go while the folder is read
            for (const auto& entry : fs::directory_iterator(folder, listing_error)) {
                if (entry.path().filename().string().starts_with(".zub-")) {
                    ++looks_at_a_temporary;
                    break;
                }
            }
            bytes seen;
            try {
                seen = zub_test::read_file(folder / output_name);
            } catch (const std::exception&) {
                mixes.push_back("the name was missing");
                continue;
            }
            if (seen != earlier_output && std::find(possible_outputs.begin(), possible_outputs.end(), seen) == possible_outputs.end()) {
                mixes.push_back(std::to_string(seen.size()) + " bytes, none of the runs' outputs");
            }
        }
    });

    const auto released = std::chrono::steady_clock::now();
    close(gate[1]);  // every child now holds the gate's read end alone, which reads as its end
    std::vector<zub_test::watched_result> results(children.size());
    std::vector<milliseconds> ended_after(children.size());
    std::vector<std::thread> waiters;
    for (std::size_t i = 0; i < children.size(); ++i) {
        waiters.emplace_back([&, i] {
            const auto started = children[i].started;
            results[i] = zub_test::finish_watched(children[i], released + run_limit);
            ended_after[i] = duration_cast<milliseconds>(started + results[i].took - released);
        });
    }
    for (std::thread& waiter : waiters) waiter.join();
    done = true;
    observer.join();
    close(gate[0]);

    int succeeded = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const zub_test::watched_result& result = results[i];
        SCOPED_TRACE(testing::Message() << "run " << i << " (" << runs[i][0] << (runs[i].size() > 1 ? " " + runs[i][1] : "") << ")");
        EXPECT_EQ(zub_test::standard_error_fault(result), "");
        if (result.exit_status == 0) {
            ++succeeded;
        } else {
            EXPECT_EQ(result.exit_status, 1) << zub_test::describe_ending(result);
            EXPECT_TRUE(result.out.find("\nUnable to ") != std::string::npos && result.out.ends_with("\n\n\n")) << result.out;
        }
    }
    EXPECT_GT(succeeded, 0);
    const bytes left = zub_test::read_file(folder / output_name);
    EXPECT_NE(std::find(possible_outputs.begin(), possible_outputs.end(), left), possible_outputs.end())
        << "the file left (" << left.size() << " bytes) is none of the runs' outputs";
    EXPECT_TRUE(mixes.empty()) << mixes.size() << " of " << looks << " looks found something else, the first: " << mixes.front();
    std::vector<std::string> expected_files = inputs;
    expected_files.push_back(output_name);
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(zub_test::folder_contents(folder), expected_files);

    std::cout << runs.size() << " runs, " << succeeded << " succeeded; they ended " << std::min_element(ended_after.begin(), ended_after.end())->count()
              << " to " << std::max_element(ended_after.begin(), ended_after.end())->count() << " ms after the start; "
              << looks << " looks at the output, " << looks_at_a_temporary << " while a temporary file stood\n";
}

TEST(SideBySide, ZubRunsOnOnePictureLeaveOneWholeStream) {
    zub_test::scratch_folder folder;
    zub_test::write_file(folder.path / "PIC.TGA", zub_test::tga_bytes(big_picture(1)));
    const std::vector<std::string> arguments = {"PIC.TGA", "4", "4"};
    const bytes expected = single_run_output(ZUB_BINARY, folder.path, arguments, "PIC.ZUB");
    ASSERT_FALSE(expected.empty());
    run_side_by_side(ZUB_BINARY, folder.path, std::vector(run_count, arguments), "PIC.ZUB", {expected});
}

TEST(SideBySide, ZubRunsOfTwoSettingsLeaveWhollyOneOfTheirStreams) {
    zub_test::scratch_folder folder;
    zub_test::write_file(folder.path / "PIC.TGA", zub_test::tga_bytes(big_picture(2)));
    const std::vector<std::string> first = {"PIC.TGA", "4", "4"}, second = {"PIC.TGA", "8", "2"};
    const bytes first_stream = single_run_output(ZUB_BINARY, folder.path, first, "PIC.ZUB");
    const bytes second_stream = single_run_output(ZUB_BINARY, folder.path, second, "PIC.ZUB");
    ASSERT_FALSE(first_stream.empty() || second_stream.empty());
    std::vector<std::vector<std::string>> runs;
    for (int i = 0; i < run_count; ++i) runs.push_back(i % 2 == 0 ? first : second);
    run_side_by_side(ZUB_BINARY, folder.path, runs, "PIC.ZUB", {first_stream, second_stream});
}

TEST(SideBySide, UnzubRunsOnOneStreamLeaveOneWholePicture) {
    zub_test::scratch_folder folder;
    zub_test::write_file(folder.path / "PIC.ZUB", zub_test::coded_stream(ZUB_BINARY, folder.path, big_picture(3), 2, 16));
    const bytes expected = single_run_output(UNZUB_BINARY, folder.path, {"PIC.ZUB"}, "PIC.TGA");
    ASSERT_EQ(expected.size(), 18u + 3 * 512 * 512);
    run_side_by_side(UNZUB_BINARY, folder.path, std::vector(run_count, std::vector<std::string>{"PIC.ZUB"}), "PIC.TGA", {expected});
}

// "a.zub" and "A.ZUB" are two files, but both pictures are named A.TGA.
TEST(SideBySide, UnzubRunsOfTwoStreamsLeaveWhollyOneOfTheirPictures) {
    zub_test::scratch_folder folder;
    zub_test::write_file(folder.path / "a.zub", zub_test::coded_stream(ZUB_BINARY, folder.path, big_picture(4), 2, 16));
    zub_test::write_file(folder.path / "A.ZUB", zub_test::coded_stream(ZUB_BINARY, folder.path, big_picture(5), 2, 16));
    const bytes lower = single_run_output(UNZUB_BINARY, folder.path, {"a.zub"}, "A.TGA");
    const bytes upper = single_run_output(UNZUB_BINARY, folder.path, {"A.ZUB"}, "A.TGA");
    ASSERT_EQ(lower.size(), upper.size());  // the same size, so only their bytes tell them apart
    ASSERT_NE(lower, upper);
    std::vector<std::vector<std::string>> runs;
    for (int i = 0; i < run_count; ++i) runs.push_back({i % 2 == 0 ? "a.zub" : "A.ZUB"});
    run_side_by_side(UNZUB_BINARY, folder.path, runs, "A.TGA", {lower, upper});
}

}  // namespace
