/*
 * Decodes run-length pixels through a buffer that is topped up by reading, never by seeking, so
 * the stream must stand at the offset given to tga_rle_start before anything else is called. Each
 * packet's pixels are charged against pixels_left as it begins and then handed out from
 * packet_left, which lets a packet carry over from one call to the next. Marking rows walks the
 * same packets without decoding them and uses up the reader, which must be started again before
 * pixels are read.
 */
#include "formats/tga_rle.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

#include "formats/limits.h"

namespace zub {

namespace {

constexpr std::uint8_t run_packet_bit = 0x80;  // 1xxxxxxx
constexpr std::uint8_t packet_count_mask = 0x7F;  // x0000000 + 1 pixels

// fread returns a short count for both end of data and failure; only the stream's error flag tells
// them apart.
read_status ended(const tga_rle_reader& reader) {
    return std::ferror(reader.file) ? read_status::read_error : read_status::short_input;
}

// Makes at least count bytes wait at buffer[next]; useful is how many the decoder could take now
// (count <= useful <= the buffer). A file is read on in pieces as large as the buffer; a pipe only as
// far as useful, so that the rows that have come are not held up waiting for bytes behind them.
read_status fill(tga_rle_reader& reader, std::size_t count, std::size_t useful) {
    if (reader.filled - reader.next >= count) return read_status::ok;
    const std::size_t rest = reader.filled - reader.next;
    // A pixel may be cut by the buffer's end, so the undecoded bytes move to the front.
    // buffer_offset grows by what next loses, keeping buffer_offset + next the file offset of the
    // next byte.
    std::memmove(reader.buffer, reader.buffer + reader.next, rest);
    reader.buffer_offset += static_cast<long>(reader.next);
    reader.next = 0;
    reader.filled = rest;
    const std::size_t goal = reader.read_ahead ? tga_rle_buffer_size : useful;
    while (reader.filled < count) {
        const std::size_t got = std::fread(reader.buffer + reader.filled, 1, goal - reader.filled, reader.file);
        // Only an empty read fails: near the end of a file fewer than goal bytes arrive, which is
        // fine once count is reached.
        if (got == 0) return ended(reader);
        reader.filled += got;
    }
    return read_status::ok;
}

read_status fill(tga_rle_reader& reader, std::size_t count) { return fill(reader, count, count); }

// Takes the next packet header (and a run's pixel).
read_status begin_packet(tga_rle_reader& reader) {
    if (const read_status status = fill(reader, 1); status != read_status::ok) return status;
    const std::uint8_t header = reader.buffer[reader.next++];
    const int count = (header & packet_count_mask) + 1;
    // Header 0x85 is a run of 6 pixels; with 5 left it is refused here, before any count changes.
    if (count > reader.pixels_left) return read_status::short_input;
    reader.pixels_left -= count;
    reader.packet_left = count;
    reader.packet_is_run = (header & run_packet_bit) != 0;
    if (reader.packet_is_run) {
        if (const read_status status = fill(reader, bytes_per_pixel); status != read_status::ok) return status;
        std::memcpy(reader.run_pixel.component, reader.buffer + reader.next, bytes_per_pixel);
        reader.next += bytes_per_pixel;
    }
    return read_status::ok;
}

read_status skip(tga_rle_reader& reader, std::size_t count) {
    while (count > 0) {
        if (const read_status status = fill(reader, 1, std::min(count, tga_rle_buffer_size)); status != read_status::ok) {
            return status;
        }
        const std::size_t taken = std::min(count, reader.filled - reader.next);
        reader.next += taken;
        count -= taken;
    }
    return read_status::ok;
}

}  // namespace

void tga_rle_start(tga_rle_reader& reader, std::FILE* file, long offset, long pixels_left) {
    struct stat info;
    reader.file = file;
    reader.read_ahead = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
    reader.buffer_offset = offset;
    reader.next = 0;
    reader.filled = 0;
    reader.pixels_left = pixels_left;
    reader.packet_left = 0;
    reader.packet_is_run = false;
}

read_status tga_rle_read(tga_rle_reader& reader, rgb_value* pixels, int count) {
    while (count > 0) {
        if (reader.packet_left == 0) {
            if (const read_status status = begin_packet(reader); status != read_status::ok) return status;
        }
        int taken = std::min(count, reader.packet_left);
        if (reader.packet_is_run) {
            std::fill(pixels, pixels + taken, reader.run_pixel);
        } else {
            // As many of the packet's pixels as the buffer holds whole, in one copy.
            const auto useful = static_cast<std::size_t>(taken) * bytes_per_pixel;
            if (const read_status status = fill(reader, bytes_per_pixel, useful); status != read_status::ok) return status;
            // fill guarantees just one whole pixel. With 100 bytes waiting, at most 33 pixels are
            // taken and the odd byte stays for the next fill.
            taken = std::min(taken, static_cast<int>((reader.filled - reader.next) / bytes_per_pixel));
            const auto bytes = static_cast<std::size_t>(taken) * bytes_per_pixel;
            std::memcpy(pixels, reader.buffer + reader.next, bytes);
            reader.next += bytes;
        }
        pixels += taken;
        count -= taken;
        reader.packet_left -= taken;
    }
    return read_status::ok;
}

read_status tga_rle_mark_rows(tga_rle_reader& reader, int width, int rows, tga_row_mark* marks) {
    long first_pixel = 0;  // of the packet in hand
    int row = 0;
    while (reader.pixels_left > 0) {
        // Taken before begin_packet moves next, so the mark names the header byte, where decoding
        // can start again.
        const long offset = reader.buffer_offset + static_cast<long>(reader.next);
        if (const read_status status = begin_packet(reader); status != read_status::ok) return status;
        const long end_pixel = first_pixel + reader.packet_left;
        // One packet may begin several rows. At width 4, a first packet of 10 pixels marks rows 0,
        // 1 and 2 with 0, 4 and 8 pixels used; row 3 falls to the next packet with 2.
        for (; row < rows && static_cast<long>(row) * width < end_pixel; ++row) {
            marks[row] = {offset, static_cast<int>(static_cast<long>(row) * width - first_pixel)};
        }
        if (!reader.packet_is_run) {
            const read_status status = skip(reader, static_cast<std::size_t>(reader.packet_left) * bytes_per_pixel);
            if (status != read_status::ok) return status;
        }
        reader.packet_left = 0;
        first_pixel = end_pixel;
    }
    return read_status::ok;
}

}  // namespace zub
