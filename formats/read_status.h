#pragma once
// What a read from an input file came to.

namespace zub {

// short_input: the file ended before the bytes wanted, or its bytes cannot be the picture its header
// declares (a run-length packet past the last pixel). read_error: the read itself failed; errno tells why.
enum class read_status { ok, short_input, read_error };

}  // namespace zub
