/*
 * Tries two spellings of a name in turn and checks each opened handle with fstat, because fopen
 * can succeed on a folder when reading.
 */
#include "cli/input_file.h"

#include <sys/stat.h>

namespace zub {

std::FILE* open_input(const char* typed, const std::string& upper) {
    for (const char* name : {typed, upper.c_str()}) {
        std::FILE* file = std::fopen(name, "rb");
        if (file == nullptr) continue;
        struct stat info;
        if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
            std::fclose(file);
            continue;
        }
        return file;
    }
    return nullptr;
}

}  // namespace zub
