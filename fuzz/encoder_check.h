#pragma once
// The encoder's check on one input, for the fuzzer and for a plain replay of a corpus.
#include <cstddef>
#include <cstdint>

// Aborts, after a line on standard error, when the library breaks one of the rules; returns 0.
int check_encoder(const std::uint8_t* data, std::size_t size);
