#pragma once
// Run-length TGA pixel data (image type 10) decoded from a buffer of the reader's own.
//
// The data is a sequence of packets, each a header byte and pixels:
//
//   header  1 n n n n n n n   run: one pixel (3 bytes) standing for n + 1 equal pixels
//           0 n n n n n n n   raw: n + 1 pixels (3 (n + 1) bytes) as they are
//
// Packets run on across row ends. A packet past the last pixel of the picture, or data that ends
// inside the picture, is a short input.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "formats/read_status.h"
#include "formats/rgb_value.h"

namespace zub {

// Large enough that a 2048-pixel row of raw packets (6160 bytes) comes in a single read.
inline constexpr std::size_t tga_rle_buffer_size = 1 << 14;

struct tga_rle_reader {
    std::FILE* file = nullptr;
    bool read_ahead = true;  // a regular file: fill the buffer at each read
    long buffer_offset = 0;  // offset in the file of buffer[0]
    std::size_t next = 0;    // buffer[next .. filled) is read but not yet decoded
    std::size_t filled = 0;
    long pixels_left = 0;    // pixels of the picture after the packets begun so far
    int packet_left = 0;     // pixels of the packet in hand not yet handed out
    bool packet_is_run = false;
    rgb_value run_pixel{};
    std::uint8_t buffer[tga_rle_buffer_size];
};

// Where a stored row's first pixel lies in the data: the offset of the packet holding it and how many
// of that packet's pixels belong to the rows before it.
struct tga_row_mark {
    long packet_offset = 0;
    int pixels_used = 0;
};

// Starts decoding at a packet header: file stands at offset, and pixels_left pixels of the picture
// begin there.
void tga_rle_start(tga_rle_reader& reader, std::FILE* file, long offset, long pixels_left);

// Decodes the next count pixels.
read_status tga_rle_read(tga_rle_reader& reader, rgb_value* pixels, int count);

// Walks the packets of a whole picture of rows rows of width pixels, from where the reader was
// started, and marks where each row begins. Reads to the last pixel, so a short or overrunning
// picture is found here.
read_status tga_rle_mark_rows(tga_rle_reader& reader, int width, int rows, tga_row_mark* marks);

}  // namespace zub
