#include "cli/messages.h"

#include <cstring>

#include "platform/console.h"

namespace zub {

void write_message(std::initializer_list<std::string_view> lines) {
    std::string text = "\n";
    for (std::string_view line : lines) {
        text += line;
        text += '\n';
    }
    text += "\n\n";
    stream_write(text);
}

std::string open_failure_line(const std::string& name, std::string_view direction) {
    return "Unable to open '" + name + "' for " + std::string(direction) + ".";
}

std::string short_input_line(const std::string& name, std::string_view what) {
    return "Unable to read '" + name + "': the file ends before its " + std::string(what) + ".";
}

std::string read_failure_line(const std::string& name, int error) {
    return "Unable to read '" + name + "': " + std::strerror(error) + ".";
}

std::string write_failure_line(const std::string& name, int error) {
    return "Unable to write '" + name + "': " + std::strerror(error) + ".";
}

}  // namespace zub
