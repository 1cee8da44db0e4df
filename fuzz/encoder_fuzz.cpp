// libFuzzer's entry for the encoder check (encoder_check.cpp).
#include <cstddef>
#include <cstdint>

#include "fuzz/encoder_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return check_encoder(data, size); }
