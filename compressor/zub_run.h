#pragma once
// zub: compresses an uncompressed 24-bit TGA picture into a ZUB stream beside it.
//
// Exit status: 0 when the stream is complete, 3 when a key press stopped the run (the stream then
// holds the bands coded before it), 1 on every failure.
#include "compressor/band_coder.h"

namespace zub {

// The whole program, with the colour reduction it codes with (the benchmarks' baseline program
// passes the plain one).
int run_zub(int argc, char** argv, reduction colours);

}  // namespace zub
