#pragma once
#include <initializer_list>
#include <string_view>

namespace zub {

// Every user message goes out in one form on standard output: an empty line, the lines, two empty lines.
void write_message(std::initializer_list<std::string_view> lines);

}  // namespace zub
