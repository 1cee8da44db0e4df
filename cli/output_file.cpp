#include "cli/output_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/vfs.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace zub {

namespace {

// The stream's buffer: large writes keep the number of system calls for a 12 MB picture small. In
// static storage rather than allocated: giving an allocation this large back at the end of a run
// unmaps it, which interrupts every core the workers ran on. (unzub writes at offsets and never
// touches it.)
char output_buffer[1 << 18];

void fail(output_file& out, int error) {
    if (out.error == 0) out.error = error != 0 ? error : EIO;
}
}  // namespace

bool output_create(output_file& out, const std::string& name) {
    out = output_file{};
    out.name = name;
    struct stat existing;
    if (stat(name.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        fail(out, EISDIR);
        return false;
    }
    // A short name of its own, so that a final name of the longest length still has a twin.
    const std::size_t slash = name.rfind('/');
    std::string temp = (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) + ".zub-XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        fail(out, errno);
        return false;
    }
    // mkstemp makes the file private; give it the mode a plainly created file would have.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    out.file = fdopen(fd, "wb");
    if (out.file == nullptr) {
        fail(out, errno);
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    // The C library ignores the size asked for unless it is given the buffer too.
    std::setvbuf(out.file, output_buffer, _IOFBF, sizeof output_buffer);
    out.temp_name = std::move(temp);
    return true;
}

bool output_write(output_file& out, const void* bytes, std::size_t size) {
    if (out.error != 0) return false;
    if (std::fwrite(bytes, 1, size, out.file) != size) {
        fail(out, errno);
        return false;
    }
    out.bytes_written += static_cast<long long>(size);
    return true;
}

int output_write_at(const output_file& out, long long offset, const output_piece* pieces, int count) {
    iovec vectors[output_pieces_max];
    if (count > output_pieces_max) return EINVAL;
    std::size_t left = 0;
    for (int i = 0; i < count; ++i) {
        vectors[i] = {const_cast<void*>(pieces[i].bytes), pieces[i].size};
        left += pieces[i].size;
    }
    const int descriptor = fileno(out.file);
    int first = 0;
    while (left > 0) {
        const ssize_t wrote = pwritev(descriptor, vectors + first, count - first, static_cast<off_t>(offset));
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return errno != 0 ? errno : EIO;
        }
        if (wrote == 0) return EIO;
        // A short write: go on after the bytes that went.
        auto done = static_cast<std::size_t>(wrote);
        offset += wrote;
        left -= done;
        while (first < count && done >= vectors[first].iov_len) done -= vectors[first++].iov_len;
        if (first < count) {
            vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + done;
            vectors[first].iov_len -= done;
        }
    }
    return 0;
}

void output_reserve(const output_file& out, long long size) {
    // Measured on a 12 MB picture written 128 KB at a time: about a sixth less time in the writes
    // on ext4; on tmpfs, whose reserved pages are zeroed first, a tenth more.
    constexpr long ext4_magic = 0xEF53;
    if (out.file == nullptr || size <= 0) return;
    const int descriptor = fileno(out.file);
    struct statfs system;
    if (fstatfs(descriptor, &system) != 0 || system.f_type != ext4_magic) return;
    (void)fallocate(descriptor, 0, 0, static_cast<off_t>(size));
}

void output_count_written(output_file& out, long long size, int error) {
    if (error != 0) {
        fail(out, error);
    } else {
        out.bytes_written += size;
    }
}

bool output_commit(output_file& out) {
    if (out.file == nullptr) return false;
    if (std::fflush(out.file) != 0) fail(out, errno);
    if (std::fclose(out.file) != 0) fail(out, errno);
    out.file = nullptr;
    if (out.error == 0 && std::rename(out.temp_name.c_str(), out.name.c_str()) != 0) fail(out, errno);
    if (out.error != 0) unlink(out.temp_name.c_str());
    return out.error == 0;
}

void output_discard(output_file& out) {
    if (out.file != nullptr) {
        std::fclose(out.file);
        out.file = nullptr;
    }
    if (!out.temp_name.empty()) unlink(out.temp_name.c_str());
}

}  // namespace zub
