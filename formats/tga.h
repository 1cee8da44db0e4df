#pragma once
// The TGA files of both programs.
//
// Header, 18 bytes, integers little-endian:
//
//   offset  size  field                      zub reads                      unzub writes
//   0       1     ID length                  bytes skipped before the map   0
//   1       1     colour map type            not 0: a colour map follows    0
//   2       1     image type                 2 (raw) or 10 (run-length)     2 (uncompressed true colour)
//   3       2     colour map first entry     -                              0
//   5       2     colour map length          entries skipped                0
//   7       1     colour map entry size      bits an entry                  0
//   8       2     X origin                   -                              0
//   10      2     Y origin                   -                              0
//   12      2     width                      signed 16 bits                 coded width
//   14      2     height                     signed 16 bits                 coded height
//   16      1     pixel depth                must be 24                     24
//   17      1     image descriptor           bit 5: rows stored top down    0
//
// The ID field (ID length bytes) follows the header, then the colour map if the type declares one
// (length entries of entry size bits, each rounded up to whole bytes), then the pixel data: width
// pixels a row, 3 bytes a pixel (blue, green, red), no padding. Type 2 stores the pixels as they are,
// type 10 in run-length packets (tga_rle.h) that may cross row ends.
//
// Rows are stored from the bottom of the picture up, or from the top down when descriptor bit 5 is
// set. The source hands them out from the bottom row up either way, so the picture is coded the same
// whichever way its file stores it. Bit 4 (pixels right to left) is ignored, as common readers do:
// files that set it are nearly always left-to-right files with a careless descriptor.
//
// unzub's descriptor 0 declares rows stored from the bottom up, no attribute bits and pixels left to
// right, so common readers show the picture the way zub read it.

#include <cstdint>
#include <cstdio>

#include "formats/limits.h"
#include "formats/read_status.h"
#include "formats/rgb_value.h"
#include "formats/tga_rle.h"

namespace zub {

inline constexpr std::uint8_t tga_type_true_colour = 2;
inline constexpr std::uint8_t tga_type_run_length_true_colour = 10;
inline constexpr std::uint8_t tga_descriptor_top_down = 0x20;  // bit 5

struct tga_header {
    std::uint8_t id_length;
    std::uint8_t colour_map_type;
    std::uint8_t image_type;
    std::uint16_t colour_map_length;
    std::uint8_t colour_map_entry_size;  // bits
    std::int16_t width;
    std::int16_t height;
    std::uint8_t depth;
    std::uint8_t descriptor;
};

tga_header parse_tga_header(const std::uint8_t (&bytes)[tga_header_size]);

// The header unzub writes for a picture of width by height pixels.
void encode_tga_header(int width, int height, std::uint8_t (&bytes)[tga_header_size]);

// Reads the 18 header bytes from the start of file. From a regular file they are read on their own,
// leaving the stream positioned behind them with nothing read ahead: filling the stream's buffer would
// copy far more of the file than the header when its rows are read at their offsets.
read_status read_tga_header(std::FILE* file, tga_header& header);

// Image types zub codes: raw and run-length true colour.
bool tga_type_supported(const tga_header& header);
bool tga_run_length(const tga_header& header);
bool tga_top_down(const tga_header& header);

// Offset of the pixel data in the file: behind the header, the ID field and the colour map.
long tga_pixel_data_offset(const tga_header& header);

// Hands the caller the picture's rows in coding order, from the bottom row of the picture up,
// whatever the file's layout. Bottom-up files are read straight through, so they may come from a
// pipe. Top-down files need a file that can seek: a raw row is read from its own offset; run-length
// data is walked once, marking where each row begins, and each row is then decoded from its mark.
struct tga_source {
    std::FILE* file = nullptr;
    int width = 0;   // pixels in a stored row
    int height = 0;  // stored rows
    long data_offset = 0;
    bool run_length = false;
    bool top_down = false;
    bool started = false;  // the first row has been asked for
    int rows_handed = 0;
    tga_rle_reader rle;
    tga_row_mark row_marks[image_side_max];
};

// Prepares source for the picture whose header has just been read from file; reads nothing.
void start_tga_source(tga_source& source, std::FILE* file, const tga_header& header);

// Reads the next row in coding order into row; the caller uses its first coded-width pixels and
// drops the rest. The first call also passes over the ID field and the colour map (and walks a
// top-down run-length file), so its short input may lie there.
read_status read_tga_row(tga_source& source, band_row& row);

// True when every row can be read on its own, at its offset, from any thread: uncompressed pixel
// data in a regular file. The rows are then read with read_tga_row_at instead of read_tga_row.
bool tga_rows_at_offsets(const tga_source& source);

// Reads row number row of coding order (0 is the picture's bottom row) straight from the file at
// its offset, leaving the stream and the source alone. error is set to the errno of a failed read.
read_status read_tga_row_at(const tga_source& source, int row, band_row& out, int& error);

// The same for rows first_row .. first_row + count - 1 (count at most block_size_max) into the first
// count rows of out, in one call: the rows lie one after the other in the file.
read_status read_tga_rows_at(const tga_source& source, int first_row, int count, band_buffer& out, int& error);

}  // namespace zub
