#pragma once
// A regular input file mapped whole, so that its bytes are read where they lie rather than copied
// by read calls.
//
// Another process may cut the file short while it is mapped; touching a page past its new end
// then raises SIGBUS, which would end the program. While a file is mapped, a handler puts zero
// pages in place of the rest of the mapping instead: every thread reading it goes on reading
// zeros, and mapped_input_was_cut tells the program, which then fails as for a read error rather
// than keep what it made of them.
#include <cstddef>
#include <cstdint>

namespace zub {

struct mapped_input {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    std::size_t released = 0;  // the pages before this offset are let go
};

// Maps the file open on descriptor, read only; false (input untouched) for a file that is not a
// regular one, is empty, or cannot be mapped. One file at a time is mapped.
bool map_input(int descriptor, mapped_input& input);

// Lets go of the pages before offset (rounded down to a page): they are read again from the file
// if touched again.
void release_mapped_before(mapped_input& input, std::size_t offset);

// True once the mapped file was found cut short under the mapping.
bool mapped_input_was_cut();

// Unmaps the file and puts the handler of SIGBUS back as it was.
void unmap_input(mapped_input& input);

}  // namespace zub
