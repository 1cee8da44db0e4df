// The row source: the picture's rows from the bottom up, whatever order the file stores them in.
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "formats/tga.h"

namespace zub {

namespace {

read_status ended(std::FILE* file) { return std::ferror(file) ? read_status::read_error : read_status::short_input; }

read_status seek(std::FILE* file, long offset) {
    return std::fseek(file, offset, SEEK_SET) == 0 ? read_status::ok : read_status::read_error;
}

// Reads count bytes and drops them: a file read straight through may be a pipe, which cannot seek.
read_status discard(std::FILE* file, long count, std::uint8_t* scratch, std::size_t scratch_size) {
    while (count > 0) {
        const auto wanted = static_cast<std::size_t>(std::min(count, static_cast<long>(scratch_size)));
        if (std::fread(scratch, 1, wanted, file) != wanted) return ended(file);
        count -= static_cast<long>(wanted);
    }
    return read_status::ok;
}

long picture_pixels(const tga_source& source) { return static_cast<long>(source.width) * source.height; }

// Everything before the first row: the file stands right behind the header.
read_status begin(tga_source& source) {
    // The caller has checked the sizes; the band row and the row marks hold no more than this.
    if (source.width < 1 || source.width > image_side_max || source.height > image_side_max) return read_status::short_input;
    if (source.top_down) {
        if (!source.run_length) return read_status::ok;  // each row is read from its own offset
        if (const read_status status = seek(source.file, source.data_offset); status != read_status::ok) return status;
        tga_rle_start(source.rle, source.file, source.data_offset, picture_pixels(source));
        return tga_rle_mark_rows(source.rle, source.width, source.height, source.row_marks);
    }
    const read_status status =
        discard(source.file, source.data_offset - tga_header_size, source.rle.buffer, sizeof source.rle.buffer);
    if (status != read_status::ok) return status;
    if (source.run_length) tga_rle_start(source.rle, source.file, source.data_offset, picture_pixels(source));
    return read_status::ok;
}

read_status read_raw_row(tga_source& source, int stored_row, band_row& row) {
    const auto row_bytes = static_cast<long>(source.width) * bytes_per_pixel;
    if (source.top_down) {
        if (const read_status status = seek(source.file, source.data_offset + stored_row * row_bytes); status != read_status::ok) {
            return status;
        }
    }
    // The whole stored row lands in the band row (it holds 2048 pixels); pixels past the coded
    // width are simply never used.
    const auto wanted = static_cast<std::size_t>(source.width);
    if (std::fread(row.data(), bytes_per_pixel, wanted, source.file) != wanted) return ended(source.file);
    return read_status::ok;
}

read_status read_run_length_row(tga_source& source, int stored_row, band_row& row) {
    if (source.top_down) {
        const tga_row_mark& mark = source.row_marks[stored_row];
        if (const read_status status = seek(source.file, mark.packet_offset); status != read_status::ok) return status;
        const long first_pixel = static_cast<long>(stored_row) * source.width - mark.pixels_used;
        tga_rle_start(source.rle, source.file, mark.packet_offset, picture_pixels(source) - first_pixel);
        // The packet's pixels of the rows before land in the row too and are overwritten below.
        if (const read_status status = tga_rle_read(source.rle, row.data(), mark.pixels_used); status != read_status::ok) {
            return status;
        }
    }
    return tga_rle_read(source.rle, row.data(), source.width);
}

}  // namespace

void start_tga_source(tga_source& source, std::FILE* file, const tga_header& header) {
    source.file = file;
    source.width = header.width;
    source.height = header.height;
    source.data_offset = tga_pixel_data_offset(header);
    source.run_length = tga_run_length(header);
    source.top_down = tga_top_down(header);
    source.started = false;
    source.rows_handed = 0;
}

bool tga_rows_at_offsets(const tga_source& source) {
    struct stat info;
    return !source.run_length && source.width >= 1 && source.width <= image_side_max &&
           fstat(fileno(source.file), &info) == 0 && S_ISREG(info.st_mode);
}

namespace {

// Reads the pieces one after the other from offset on, going on after a short read.
read_status read_pieces_at(int descriptor, iovec* pieces, int count, off_t offset, int& error) {
    int first = 0;
    while (first < count) {
        const ssize_t read = preadv(descriptor, pieces + first, count - first, offset);
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) {
            error = errno;
            return read_status::read_error;
        }
        if (read == 0) return read_status::short_input;
        offset += read;
        auto done = static_cast<std::size_t>(read);
        while (first < count && done >= pieces[first].iov_len) done -= pieces[first++].iov_len;
        if (first < count) {
            pieces[first].iov_base = static_cast<std::uint8_t*>(pieces[first].iov_base) + done;
            pieces[first].iov_len -= done;
        }
    }
    return read_status::ok;
}

}  // namespace

read_status read_tga_rows_at(const tga_source& source, int first_row, int count, band_buffer& out, int& error) {
    error = 0;
    if (first_row < 0 || count < 1 || count > block_size_max || first_row + count > source.height) {
        return read_status::short_input;  // no such rows
    }
    // A top-down file stores the rows the other way round: the last of them first.
    const int first_stored = source.top_down ? source.height - first_row - count : first_row;
    const auto row_bytes = static_cast<std::size_t>(source.width) * bytes_per_pixel;
    iovec pieces[block_size_max];
    for (int i = 0; i < count; ++i) {
        pieces[i] = {out[static_cast<std::size_t>(source.top_down ? count - 1 - i : i)].data(), row_bytes};
    }
    const long offset = source.data_offset + static_cast<long>(first_stored) * static_cast<long>(row_bytes);
    return read_pieces_at(fileno(source.file), pieces, count, static_cast<off_t>(offset), error);
}

read_status read_tga_row_at(const tga_source& source, int row, band_row& out, int& error) {
    error = 0;
    if (row < 0 || row >= source.height) return read_status::short_input;  // no such row
    const int stored_row = source.top_down ? source.height - 1 - row : row;
    const auto row_bytes = static_cast<std::size_t>(source.width) * bytes_per_pixel;
    iovec piece{out.data(), row_bytes};
    const long offset = source.data_offset + static_cast<long>(stored_row) * static_cast<long>(row_bytes);
    return read_pieces_at(fileno(source.file), &piece, 1, static_cast<off_t>(offset), error);
}

read_status read_tga_row(tga_source& source, band_row& row) {
    if (source.rows_handed >= source.height) return read_status::short_input;  // no such row
    if (!source.started) {
        if (const read_status status = begin(source); status != read_status::ok) return status;
        source.started = true;
    }
    const int stored_row = source.top_down ? source.height - 1 - source.rows_handed : source.rows_handed;
    const read_status status = source.run_length ? read_run_length_row(source, stored_row, row)
                                                 : read_raw_row(source, stored_row, row);
    if (status == read_status::ok) ++source.rows_handed;
    return status;
}

}  // namespace zub
