#pragma once
// What both programs do before anything else, so that the way they were started cannot turn one
// file into another.

namespace zub {

// Opens /dev/null (read and write) onto each of descriptors 0, 1 and 2 that is closed. A program
// started with one of them closed would otherwise get its input or its output file under that
// number, and the screen and bar written to standard output would land in the file. Call it
// before anything opens a file.
void open_closed_standard_descriptors();

// Ignores SIGXFSZ unless it has a handler, so that a write past the file size limit (ulimit -f)
// fails with EFBIG and takes the normal path of a failed write, with its message and no partial
// file left behind, instead of killing the program.
void ignore_file_size_signal();

}  // namespace zub
