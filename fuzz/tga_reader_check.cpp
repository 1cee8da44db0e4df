// The TGA reader as zub uses it: the header read from the file, then the rows through the row source,
// bottom row first. zub takes its input from a regular file or a pipe, so the bytes are read from
// both (a top-down file only from the regular one, since zub refuses it from a pipe), and, for raw
// data in a regular file, once more at the rows' own offsets as zub's workers read them. Every way
// must hand out exactly the rows, and end at exactly the row and with the status, of the small
// decoder below, which reads the bytes by the layout of docs/FORMAT.md without the reader's code.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "formats/tga.h"
#include "fuzz/fuzz_checks.h"

namespace zub_fuzz {

namespace {

using zub::read_status;
using zub::rgb_value;

__attribute__((format(printf, 2, 3))) int fail(const char* way, const char* format, ...) {
    std::fprintf(stderr, "tga reader, %s: ", way);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    return 1;
}

const char* status_name(read_status status) {
    switch (status) {
        case read_status::ok: return "ok";
        case read_status::short_input: return "short input";
        case read_status::read_error: return "read error";
    }
    return "?";
}

// The header as the file's bytes give it, field by field at its offset.
struct header_fields {
    int id_length;
    int map_type;
    int image_type;
    int map_length;
    int map_entry_bits;
    int width;
    int height;
    int depth;
    int descriptor;
};

int u16_at(const std::uint8_t* bytes) { return bytes[0] | bytes[1] << 8; }
int s16_at(const std::uint8_t* bytes) {
    const int value = u16_at(bytes);
    return value >= 0x8000 ? value - 0x10000 : value;
}

header_fields fields_of(const std::uint8_t* bytes) {
    return {bytes[0], bytes[1], bytes[2], u16_at(bytes + 5), bytes[7], s16_at(bytes + 12), s16_at(bytes + 14), bytes[16], bytes[17]};
}

long pixel_data_offset(const header_fields& fields) {
    const long map_bytes = fields.map_type != 0 ? static_cast<long>(fields.map_length) * ((fields.map_entry_bits + 7) / 8) : 0;
    return zub::tga_header_size + fields.id_length + map_bytes;
}

// The picture the bytes hold: its pixels in the order the file stores them, as far as they can be
// had. A run-length file stops at the first packet that is missing, cut before its run pixel or
// reaching past the last pixel, and inside a raw packet at its first missing pixel.
struct expected_picture {
    int width = 0;
    int height = 0;
    bool top_down = false;
    std::vector<rgb_value> stored;
};

rgb_value pixel_at(const std::uint8_t* bytes) { return {{bytes[0], bytes[1], bytes[2]}}; }

expected_picture decode(const std::uint8_t* data, std::size_t size, const header_fields& fields) {
    expected_picture picture;
    picture.width = fields.width;
    picture.height = fields.height;
    picture.top_down = (fields.descriptor & 0x20) != 0;
    const auto total = static_cast<std::size_t>(fields.width) * static_cast<std::size_t>(fields.height);
    auto at = static_cast<std::size_t>(pixel_data_offset(fields));
    auto whole_pixel_at = [&](std::size_t offset) { return offset <= size && size - offset >= 3; };
    if (fields.image_type == 2) {
        for (; picture.stored.size() < total && whole_pixel_at(at); at += 3) picture.stored.push_back(pixel_at(data + at));
        return picture;
    }
    while (picture.stored.size() < total && at < size) {
        const std::uint8_t packet = data[at++];
        const std::size_t count = (packet & 0x7Fu) + 1;
        if (count > total - picture.stored.size()) break;
        if ((packet & 0x80) != 0) {
            if (!whole_pixel_at(at)) break;
            picture.stored.insert(picture.stored.end(), count, pixel_at(data + at));
            at += 3;
            continue;
        }
        std::size_t taken = 0;
        for (; taken < count && whole_pixel_at(at); ++taken, at += 3) picture.stored.push_back(pixel_at(data + at));
        if (taken < count) break;
    }
    return picture;
}

int stored_row(const expected_picture& picture, int row) { return picture.top_down ? picture.height - 1 - row : row; }

bool stored_row_whole(const expected_picture& picture, int stored) {
    return static_cast<std::size_t>(stored + 1) * static_cast<std::size_t>(picture.width) <= picture.stored.size();
}

// Rows read in coding order before the first short one: a bottom-up file is read straight through;
// a top-down file is needed whole (its first row in coding order is its last stored, and run-length
// data is walked to the end first).
int rows_in_order(const expected_picture& picture) {
    const auto whole = static_cast<int>(picture.stored.size() / static_cast<std::size_t>(picture.width));
    if (picture.top_down) return whole == picture.height ? picture.height : 0;
    return whole;
}

// The band row, filled before each read with a byte of the caller's so that pixels a read does not
// write show as wrong.
zub::band_row row;

int compare_row(const char* way, const expected_picture& picture, int coded_row) {
    const rgb_value* want = picture.stored.data() + static_cast<std::size_t>(stored_row(picture, coded_row)) * static_cast<std::size_t>(picture.width);
    for (int column = 0; column < picture.width; ++column) {
        const rgb_value& got = row[static_cast<std::size_t>(column)];
        if (got == want[column]) continue;
        return fail(way, "%dx%d%s, row %d pixel %d is %02x %02x %02x, the file holds %02x %02x %02x", picture.width,
                    picture.height, picture.top_down ? " top-down" : "", coded_row, column, got.component[0],
                    got.component[1], got.component[2], want[column].component[0], want[column].component[1],
                    want[column].component[2]);
    }
    return 0;
}

void poison_row(const expected_picture& picture, std::uint8_t poison) {
    std::memset(row.data(), poison, static_cast<std::size_t>(picture.width) * sizeof(rgb_value));
}

zub::tga_source source;
char stdio_buffer[1 << 18];  // as zub's

// Reads and checks the header, then starts the source over it. Returns 1 when the header read went
// wrong; header_read is false when there was none to read (too short a file).
int start(const char* way, std::FILE* file, const std::uint8_t* data, std::size_t size, bool& header_read) {
    std::setvbuf(file, stdio_buffer, _IOFBF, sizeof stdio_buffer);
    zub::tga_header header{};
    const read_status status = zub::read_tga_header(file, header);
    header_read = size >= zub::tga_header_size;
    const read_status expected = header_read ? read_status::ok : read_status::short_input;
    if (status != expected) return fail(way, "header read: %s, expected %s", status_name(status), status_name(expected));
    if (!header_read) return 0;
    const header_fields want = fields_of(data);
    const header_fields got{header.id_length, header.colour_map_type, header.image_type, header.colour_map_length,
                            header.colour_map_entry_size, header.width, header.height, header.depth, header.descriptor};
    if (std::memcmp(&got, &want, sizeof got) != 0) return fail(way, "header fields differ from the file's bytes");
    if (zub::tga_pixel_data_offset(header) != pixel_data_offset(want)) {
        return fail(way, "pixel data offset %ld, expected %ld", zub::tga_pixel_data_offset(header), pixel_data_offset(want));
    }
    if (zub::tga_type_supported(header) != (want.image_type == 2 || want.image_type == 10) ||
        zub::tga_run_length(header) != (want.image_type == 10) || zub::tga_top_down(header) != ((want.descriptor & 0x20) != 0)) {
        return fail(way, "type %d, descriptor %02x: the layout tests disagree with the header", want.image_type, want.descriptor);
    }
    zub::start_tga_source(source, file, header);
    return 0;
}

// Every row in coding order, as zub's reading thread asks for them, up to the first that fails.
int check_in_order(const char* way, const expected_picture& picture, std::uint8_t poison) {
    const int whole = rows_in_order(picture);
    for (int coded_row = 0; coded_row < picture.height; ++coded_row) {
        poison_row(picture, poison);
        const read_status status = zub::read_tga_row(source, row);
        const read_status expected = coded_row < whole ? read_status::ok : read_status::short_input;
        if (status != expected) {
            return fail(way, "%dx%d%s, row %d: %s, expected %s", picture.width, picture.height,
                        picture.top_down ? " top-down" : "", coded_row, status_name(status), status_name(expected));
        }
        if (status != read_status::ok) return 0;
        if (compare_row(way, picture, coded_row) != 0) return 1;
    }
    return 0;
}

// Every row at its own offset, last first as no reader in order would, each one whole or short by
// itself.
int check_at_offsets(const char* way, const expected_picture& picture, std::uint8_t poison) {
    for (int coded_row = picture.height - 1; coded_row >= 0; --coded_row) {
        poison_row(picture, poison);
        int error = -1;
        const read_status status = zub::read_tga_row_at(source, coded_row, row, error);
        const bool whole = stored_row_whole(picture, stored_row(picture, coded_row));
        const read_status expected = whole ? read_status::ok : read_status::short_input;
        if (status != expected || error != 0) {
            return fail(way, "%dx%d%s, row %d: %s (error %d), expected %s", picture.width, picture.height,
                        picture.top_down ? " top-down" : "", coded_row, status_name(status), error, status_name(expected));
        }
        if (whole && compare_row(way, picture, coded_row) != 0) return 1;
    }
    return 0;
}

// A regular file holding the bytes: one memory file for the process, refilled each time, opened
// anew (from its start) for each way it is read.
std::FILE* regular_file(const std::uint8_t* data, std::size_t size) {
    static const int descriptor = memfd_create("tga_reader_check", MFD_CLOEXEC);
    if (descriptor < 0 || ftruncate(descriptor, 0) != 0) return nullptr;
    for (std::size_t done = 0; done < size;) {
        const ssize_t written = pwrite(descriptor, data + done, size - done, static_cast<off_t>(done));
        if (written <= 0) return nullptr;
        done += static_cast<std::size_t>(written);
    }
    if (lseek(descriptor, 0, SEEK_SET) != 0) return nullptr;
    const int own = dup(descriptor);
    std::FILE* file = own >= 0 ? fdopen(own, "rb") : nullptr;
    if (file == nullptr && own >= 0) close(own);
    return file;
}

void write_all(int descriptor, const std::uint8_t* data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t written = write(descriptor, data + done, size - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // the reader has gone: it needed no more
        done += static_cast<std::size_t>(written);
    }
}

// A pipe with the bytes coming in at its other end: written before reading when the pipe holds them
// all, else by a thread. The writer ends when the reader closes its end, whatever is left unsent.
struct pipe_input {
    std::FILE* file = nullptr;
    std::thread writer;
};

bool open_pipe(pipe_input& input, const std::uint8_t* data, std::size_t size) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    const int room = fcntl(ends[1], F_GETPIPE_SZ);
    if (room >= 0 && size <= static_cast<std::size_t>(room)) {
        write_all(ends[1], data, size);
        close(ends[1]);
    } else {
        input.writer = std::thread([=] {
            // A reader that stops early makes the write fail with EPIPE; the signal that comes with
            // it stays blocked on this thread and goes with it.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            write_all(ends[1], data, size);
            close(ends[1]);
        });
    }
    input.file = fdopen(ends[0], "rb");
    if (input.file == nullptr) close(ends[0]);
    return input.file != nullptr;
}

void close_pipe(pipe_input& input) {
    if (input.file != nullptr) std::fclose(input.file);
    if (input.writer.joinable()) input.writer.join();
}

bool sizes_zub_takes(const header_fields& fields) {
    return fields.width >= 1 && fields.width <= zub::image_side_max && fields.height >= 1 && fields.height <= zub::image_side_max;
}

// picture: the file's pixels when it is one zub reads, else nullptr.
int check_regular_file(const std::uint8_t* data, std::size_t size, const expected_picture* picture) {
    const char* way = "regular file, in order";
    std::FILE* file = regular_file(data, size);
    if (file == nullptr) return fail(way, "no memory file: %s", std::strerror(errno));
    bool header_read = false;
    int failed = start(way, file, data, size, header_read);
    if (failed == 0 && header_read) {
        const header_fields fields = fields_of(data);
        const bool raw = fields.image_type == 2;
        if (!sizes_zub_takes(fields)) {
            // zub refuses these; the source must not read them into its row either.
            const read_status status = zub::read_tga_row(source, row);
            if (status != read_status::short_input) {
                failed = fail(way, "%dx%d picture read: %s", fields.width, fields.height, status_name(status));
            }
        } else if (picture != nullptr) {
            if (zub::tga_rows_at_offsets(source) != raw) {
                failed = fail(way, "rows %s at offsets for image type %d", raw ? "not read" : "read", fields.image_type);
            } else {
                failed = check_in_order(way, *picture, 0xA5);
            }
        }
    }
    std::fclose(file);
    return failed;
}

int check_offsets(const std::uint8_t* data, std::size_t size, const expected_picture& picture) {
    const char* way = "regular file, at offsets";
    std::FILE* file = regular_file(data, size);
    if (file == nullptr) return fail(way, "no memory file: %s", std::strerror(errno));
    bool header_read = false;
    int failed = start(way, file, data, size, header_read);
    if (failed == 0) failed = check_at_offsets(way, picture, 0x3C);
    std::fclose(file);
    return failed;
}

int check_pipe(const std::uint8_t* data, std::size_t size, const expected_picture* picture) {
    const char* way = "pipe, in order";
    pipe_input input;
    if (!open_pipe(input, data, size)) {
        close_pipe(input);
        return fail(way, "no pipe: %s", std::strerror(errno));
    }
    bool header_read = false;
    int failed = start(way, input.file, data, size, header_read);
    if (failed == 0 && picture != nullptr) {
        if (zub::tga_rows_at_offsets(source)) {
            failed = fail(way, "rows read at offsets from a pipe");
        } else if (picture->top_down) {
            // zub's test before it refuses a top-down file: the input cannot seek.
            if (std::fseek(input.file, 0, SEEK_CUR) == 0) failed = fail(way, "a pipe that seeks");
        } else {
            failed = check_in_order(way, *picture, 0x5A);
        }
    }
    close_pipe(input);
    return failed;
}

}  // namespace

int check_tga_reader(const std::uint8_t* data, std::size_t size) {
    // The rows only of the files zub goes on to read: true colour, raw or run-length, of 24 bits and
    // of sizes it takes; of the others only the header.
    const bool taken = size >= zub::tga_header_size && (data[2] == 2 || data[2] == 10) && data[16] == 24 &&
                       sizes_zub_takes(fields_of(data));
    expected_picture picture;
    if (taken) picture = decode(data, size, fields_of(data));
    const expected_picture* rows = taken ? &picture : nullptr;
    if (check_regular_file(data, size, rows) != 0 || check_pipe(data, size, rows) != 0) return 1;
    if (taken && data[2] == 2 && check_offsets(data, size, picture) != 0) return 1;
    return 0;
}

}  // namespace zub_fuzz
