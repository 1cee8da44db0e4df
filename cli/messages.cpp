#include "cli/messages.h"

#include <cstring>

#include "platform/console.h"
#include "platform/console_text.h"

namespace zub {

void write_message(std::initializer_list<std::string_view> lines) {
    std::string text = "\n";
    for (std::string_view line : lines) {
        // Lines carry file names and system error texts; a control character in one could forge
        // or overwrite lines on the terminal. The messages' own text is printable ASCII and passes
        // as it is.
        text += printable_text(line, console_utf8());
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
