#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace zub {

// Every user message goes out in one form on standard output: an empty line, the lines, two empty lines.
// Each line is shown through printable_text, so a control character in a name it holds comes out
// as '?'.
void write_message(std::initializer_list<std::string_view> lines);

// The lines of the messages both programs share.
std::string open_failure_line(const std::string& name, std::string_view direction);  // "input" or "output"
std::string short_input_line(const std::string& name, std::string_view what);  // the file ends before what
std::string read_failure_line(const std::string& name, int error);
std::string write_failure_line(const std::string& name, int error);

}  // namespace zub
