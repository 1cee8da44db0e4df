// Replays a fuzz target's corpus through its check, without libFuzzer, so that the ordinary and the
// sanitizer builds run every seed as a test:
//
//   fuzz_replay TARGET FOLDER     (TARGET: tga_reader, pattern, stream_decoder or encoder)
//
// Each file is named before it is checked, so that a crash shows which one it was. An empty or
// missing folder fails too: a replay of nothing would pass whatever the checks do.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_checks.h"

namespace {

using check_function = int (*)(const std::uint8_t*, std::size_t);

struct target {
    const char* name;
    check_function check;
};

constexpr target targets[] = {
    {"tga_reader", zub_fuzz::check_tga_reader},
    {"pattern", zub_fuzz::check_pattern},
    {"stream_decoder", zub_fuzz::check_stream_decoder},
    {"encoder", zub_fuzz::check_encoder},
};

}  // namespace

int main(int argc, char** argv) {
    const target* chosen = nullptr;
    for (const target& candidate : targets) {
        if (argc == 3 && std::strcmp(argv[1], candidate.name) == 0) chosen = &candidate;
    }
    if (chosen == nullptr) {
        std::fprintf(stderr, "usage: fuzz_replay tga_reader|pattern|stream_decoder|encoder FOLDER\n");
        return 2;
    }
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(argv[2], error)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    if (error || files.empty()) {
        std::fprintf(stderr, "fuzz_replay: no files in %s\n", argv[2]);
        return 1;
    }
    std::sort(files.begin(), files.end());
    int failed = 0;
    for (const std::filesystem::path& path : files) {
        std::fprintf(stderr, "%s\n", path.c_str());
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "FAILED %s: cannot be read\n", path.c_str());
            ++failed;
        } else if (chosen->check(bytes.data(), bytes.size()) != 0) {
            std::fprintf(stderr, "FAILED %s: the %s check failed, as above\n", path.c_str(), chosen->name);
            ++failed;
        }
    }
    std::fprintf(stderr, "%zu files of %s, %d failed\n", files.size(), chosen->name, failed);
    return failed == 0 ? 0 : 1;
}
