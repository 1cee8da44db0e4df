/*
 * Aborts when check_stream_decoder returns nonzero, so libFuzzer keeps the input.
 */
#include <cstdlib>

#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (zub_fuzz::check_stream_decoder(data, size) != 0) std::abort();
    return 0;
}
