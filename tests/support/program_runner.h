#pragma once
// Runs a built program the way a user would, away from any terminal, and collects what it printed.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/tga_fixture.h"

namespace zub_test {

struct run_options {
    std::string directory;          // working directory of the program
    long file_size_limit = -1;      // bytes; >= 0 sets RLIMIT_FSIZE (SIGXFSZ left to kill)
    std::vector<std::string> environment;  // NAME=VALUE settings added to the test's own
    std::vector<int> closed_descriptors;   // of 0, 1 and 2: closed when the program starts
    int umask = -1;                        // >= 0: the program's umask; else the test's own
};

struct run_result {
    int exit_status = -1;  // -1 when ended by a signal
    int signal = 0;
    std::string output;    // standard output and standard error together
};

// The program runs in a session of its own (so it has no controlling terminal) with standard input
// from /dev/null. Its output is not collected from descriptors the options close.
run_result run_program(const std::string& binary, const std::vector<std::string>& arguments,
                       const run_options& options);

// Codes the picture with the zub binary in folder and returns the stream; the files it used are removed.
std::vector<std::uint8_t> coded_stream(const std::string& zub_binary, const std::filesystem::path& folder,
                                       const picture& image, int x, int y);

}  // namespace zub_test
