#include "compressor/output_file.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/console.h"

namespace zub {

namespace {
constexpr std::size_t output_buffer_size = 1 << 18;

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
    out.buffer = std::make_unique<char[]>(output_buffer_size);
    std::setvbuf(out.file, out.buffer.get(), _IOFBF, output_buffer_size);
    out.temp_name = std::move(temp);
    console_set_abort_file(out.temp_name.c_str());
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

bool output_commit(output_file& out) {
    if (out.file == nullptr) return false;
    if (std::fflush(out.file) != 0) fail(out, errno);
    if (std::fclose(out.file) != 0) fail(out, errno);
    out.file = nullptr;
    if (out.error == 0 && std::rename(out.temp_name.c_str(), out.name.c_str()) != 0) fail(out, errno);
    if (out.error != 0) unlink(out.temp_name.c_str());
    console_set_abort_file(nullptr);
    return out.error == 0;
}

void output_discard(output_file& out) {
    if (out.file != nullptr) {
        std::fclose(out.file);
        out.file = nullptr;
    }
    if (!out.temp_name.empty()) unlink(out.temp_name.c_str());
    console_set_abort_file(nullptr);
}

}  // namespace zub
