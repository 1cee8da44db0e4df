#pragma once
// An output file that only appears under its name once it is complete.
//
// The bytes go to a temporary file (".zub-" and six random characters) in the folder of the final name; commit renames it into place, discard
// removes it. A run that fails half-way therefore leaves any earlier file of that name untouched and
// no partial file behind.
#include <cstdio>
#include <string>

namespace zub {

struct output_file {
    std::FILE* file = nullptr;
    std::string name;       // the final name
    std::string temp_name;  // where the bytes go until commit
    long long bytes_written = 0;
    int error = 0;          // errno of the first failure, 0 while all is well
};

// False (with out.error set) when the file cannot be created. A program writes one file at a time:
// every file has the same buffer.
bool output_create(output_file& out, const std::string& name);

// False once any write has failed; later writes are ignored.
bool output_write(output_file& out, const void* bytes, std::size_t size);

// Writes the pieces (at most output_pieces_max), one after the other, at offset of the file, leaving
// the stream's own position alone. Safe to call from several threads at once for pieces that do not
// overlap; it touches nothing in out but reads the descriptor. Returns 0, or the errno of the failure.
inline constexpr int output_pieces_max = 64;
struct output_piece {
    const void* bytes;
    std::size_t size;
};
int output_write_at(const output_file& out, long long offset, const output_piece* pieces, int count);

// Gives the file its final size of size bytes up front, on a file system where the writes that
// follow are then cheaper (ext4, whose delayed allocation otherwise books every page as it is
// written). Elsewhere, and where the file system will not, nothing happens: the writes give the
// file its size, and report any failure.
void output_reserve(const output_file& out, long long size);

// Records the outcome of positioned writes: size bytes written, or the first failure.
void output_count_written(output_file& out, long long size, int error);

// Flushes, closes and renames into place. False when any of it, or an earlier write, failed; the
// temporary file is then removed.
bool output_commit(output_file& out);

// Closes and removes the temporary file.
void output_discard(output_file& out);

}  // namespace zub
