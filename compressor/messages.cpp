/*
 * Gathers a message into one string and passes it to stream_write in a single call.
 */
#include "compressor/messages.h"

#include <string>

#include "platform/console.h"

namespace zub {

void write_message(std::initializer_list<std::string_view> lines) {
    std::string text = "\n";
    for (std::string_view line : lines) {
        text += line;
        text += '\n';
    }
    // The last line has already ended, so both newlines make empty lines.
    text += "\n\n";
    stream_write(text);
}

}  // namespace zub
