// zub_encode and zub_decode in memory on the 2048 x 2048 picture make_sample writes, at x=4 y=4 and
// x=8 y=16, on one thread and on all cores. Before timing, an encode's stream must decode complete to
// the full size, and a decode must give the picture of a first, one-thread decode. Rate: megapixels
// per second of wall time (the calls run on threads of their own).
//
//   build/bench/zub_codec_bench [--benchmark_repetitions=5 --benchmark_report_aggregates_only=true]

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/sample_picture.h"
#include "zub.h"

namespace {

constexpr int side = 2048;
// Rows of three bytes a pixel with no padding: 2048 * 3 = 6144 bytes, so a whole picture takes
// row_bytes * side = 12582912 bytes.
constexpr std::size_t row_bytes = side * 3;

// The pixels of `make_sample FILE 2048 2048`, which bench/run_bench.sh times the programs on.
const std::vector<std::uint8_t>& sample_pixels() {
    // Built on the first call and kept for the whole run, so later benchmarks only pay for copying
    // it.
    static const std::vector<std::uint8_t> pixels = zub_tools::sample_pixels(side, side);
    return pixels;
}

// The result points into the vector and owns nothing: the vector must hold row_bytes * side bytes,
// outlive the picture and not be resized meanwhile. It serves as the source of an encode and as
// the target of a decode alike.
zub_picture picture_of(std::vector<std::uint8_t>& pixels) { return {pixels.data(), side, side, row_bytes, 0}; }

// Gives an empty vector when the encode fails, which BM_decode tests for before it decodes.
std::vector<std::uint8_t> encode(int x, int y, int threads) {
    std::vector<std::uint8_t> pixels = sample_pixels();
    const zub_picture picture = picture_of(pixels);
    std::vector<std::uint8_t> stream(zub_stream_size_max(side, side, x, y));
    std::size_t size = 0;
    if (zub_encode(&picture, x, y, threads, stream.data(), stream.size(), &size) != ZUB_OK) return {};
    // The buffer was sized for the largest possible stream; cut it to the bytes written, because
    // BM_decode passes stream.size() as the stream's length.
    stream.resize(size);
    return stream;
}

void set_rate(benchmark::State& state) {
    // The library multiplies this by the iterations and divides by the time: 2048 * 2048 / 1e6 is
    // about 4.19 megapixels a call, so calls of 10 ms show as about 419 per second.
    state.counters["Mpixel"] = benchmark::Counter(side * side / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_encode(benchmark::State& state) {
    const int x = static_cast<int>(state.range(0)), y = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    std::vector<std::uint8_t> pixels = sample_pixels();
    const zub_picture picture = picture_of(pixels);
    std::vector<std::uint8_t> stream(zub_stream_size_max(side, side, x, y));
    std::size_t size = 0;

    // Run with the thread count that is timed below, so the check covers the stream of that very
    // setting.
    if (zub_encode(&picture, x, y, threads, stream.data(), stream.size(), &size) != ZUB_OK) {
        state.SkipWithError("zub_encode failed");
        return;
    }
    zub_header header{};
    zub_decode_info info{};
    std::vector<std::uint8_t> decoded(row_bytes * side);
    const zub_picture target = picture_of(decoded);
    // The header is compared before the decode runs, since decoded has room for exactly side x
    // side pixels.
    if (zub_read_header(stream.data(), size, &header) != ZUB_OK || header.width != side || header.height != side ||
        zub_decode(stream.data(), size, &target, 1, &info) != ZUB_OK || info.complete != 1 || info.trailing_bytes != 0) {
        state.SkipWithError("the stream does not decode complete to 2048 x 2048");
        return;
    }

    for (auto _ : state) {
        const int status = zub_encode(&picture, x, y, threads, stream.data(), stream.size(), &size);
        benchmark::DoNotOptimize(status);
        // Makes the compiler treat the stream's bytes as read, so the writes of each round count
        // as needed.
        benchmark::ClobberMemory();
    }
    set_rate(state);
    state.counters["stream bytes"] = static_cast<double>(size);
}

void BM_decode(benchmark::State& state) {
    const int x = static_cast<int>(state.range(0)), y = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    // One thread here whatever is timed, so the decodes at each thread count get their stream from
    // the same encode call.
    const std::vector<std::uint8_t> stream = encode(x, y, 1);
    if (stream.empty()) {
        state.SkipWithError("zub_encode failed");
        return;
    }
    std::vector<std::uint8_t> first(row_bytes * side), decoded(row_bytes * side);
    const zub_picture first_target = picture_of(first), target = picture_of(decoded);
    // The order matters: first must be filled before decoded is compared with it, and the
    // comparison is reached only when both decodes succeed.
    if (zub_decode(stream.data(), stream.size(), &first_target, 1, nullptr) != ZUB_OK ||
        zub_decode(stream.data(), stream.size(), &target, threads, nullptr) != ZUB_OK || decoded != first) {
        state.SkipWithError("the decode differs from a first, one-thread decode");
        return;
    }

    for (auto _ : state) {
        const int status = zub_decode(stream.data(), stream.size(), &target, threads, nullptr);
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
    }
    set_rate(state);
}

void settings(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"x", "y", "threads"});
    // Two settings times two thread counts give four runs of each benchmark; a thread count of 0
    // asks for all cores.
    for (const auto& xy : {std::pair{4, 4}, std::pair{8, 16}}) {
        for (const int threads : {1, 0}) benchmark->Args({xy.first, xy.second, threads});
    }
    // Without real time the rate would be divided by the main thread's CPU time, which leaves out
    // work done on other threads.
    benchmark->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_encode)->Apply(settings);
BENCHMARK(BM_decode)->Apply(settings);

std::string cpu_model() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        // Skips the colon and the blank after it; the first processor's line is enough.
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    }
    return "unknown";
}

std::string compiler() {
#if defined(__clang__)
    // Clang defines __GNUC__ too, so it has to be tested for first.
    return "clang " __clang_version__;
#elif defined(__GNUC__)
    return "gcc " __VERSION__;
#else
    return "unknown";
#endif
}

}  // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of argv, so whatever remains afterwards is reported as
    // unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("machine", cpu_model());
    benchmark::AddCustomContext("hardware threads", std::to_string(std::thread::hardware_concurrency()));
    benchmark::AddCustomContext("compiler", compiler());
    benchmark::AddCustomContext("zub", zub_version());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
