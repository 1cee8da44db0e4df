#pragma once
// Reading the command line: numbers and file names, shared by both programs.
#include <optional>
#include <string>
#include <string_view>

namespace zub {

// A decimal number the way the programs have always read it: leading white space skipped, an
// optional sign, then digits up to the first other character. No digits reads as 0. Values beyond
// the int range are held at its ends, so an out-of-range argument stays out of range.
int parse_decimal(const char* text);

// The name with the letters a to z of its last path component upper-cased; folders stay as typed.
std::string upper_case_file_part(std::string_view path);

// The name with the first occurrence of from in its last path component replaced by to, and
// whatever followed it dropped ("A.TGA.OLD" -> "A.ZUB"). Empty when from does not occur there.
std::optional<std::string> replace_extension(std::string_view path, std::string_view from, std::string_view to);

}  // namespace zub
