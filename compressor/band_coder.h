#pragma once
// Coding one band of x rows into its block records, as the worker threads do it.
#include <cstdint>

#include "formats/limits.h"
#include "formats/read_status.h"
#include "formats/rgb_value.h"
#include "formats/zub_stream.h"

namespace zub {

// A band as read, and its records once coded.
struct coding_slot {
    // Rows are read into the band with pread: the kernel copies a 6144-byte row a fifth faster to a
    // cache-line boundary than to the middle of a line, and the slots of a ring stay on boundaries.
    alignas(64) band_buffer band;
    std::uint8_t records[band_record_bytes_max];
    int record_bytes;
    int first_row;     // of the picture, counted from the bottom
    read_status read;  // of the band's rows
    int read_error;    // errno of a failed read
};

// The colour reduction a band is coded with: the fast one, or the plain one it must equal (the
// benchmarks' baseline).
enum class reduction { fast, plain };

// What every band of a run shares.
struct band_coding {
    int x;
    int y;
    int coded_width;
    reduction colours = reduction::fast;
};

// Codes the slot's band block by block, left to right, into its records.
void code_band(const band_coding& coding, coding_slot& slot);

}  // namespace zub
