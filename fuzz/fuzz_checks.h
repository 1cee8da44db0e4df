#pragma once
// The checks behind the fuzz targets. Each takes any bytes, returns 0 when everything it tests held
// and 1 after printing what did not to standard error, so that the libFuzzer entry points (which
// abort on 1) and the corpus replay driver of the ordinary build run the very same code.
#include <cstddef>
#include <cstdint>

namespace zub_fuzz {

// The bytes as a TGA file read the way zub reads it: the header, then the rows through the row
// source, in order from a regular file and from a pipe, and at their offsets; every way must give the
// rows and the outcome of an independent decoder written in the check.
int check_tga_reader(const std::uint8_t* data, std::size_t size);

// Index packing for every block size and bit count, indices and patterns taken from the bytes.
int check_pattern(const std::uint8_t* data, std::size_t size);

// The bytes as a ZUB stream, decoded block by block, band by band as unzub does it and through
// zub_decode; all must paint the same picture, and zub_decode must tell how much of it was there.
int check_stream_decoder(const std::uint8_t* data, std::size_t size);

// Small pictures made from the bytes (size, x, y, layouts, threads, pixels) through zub_encode: the
// stream must be whole and valid, decode to at most y colours a block, and that picture, coded
// again, must decode to itself.
int check_encoder(const std::uint8_t* data, std::size_t size);

}  // namespace zub_fuzz
