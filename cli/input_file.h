#pragma once
// Opening the file a program was given.
#include <cstdio>
#include <string>

namespace zub {

// Opens the name as typed, else its upper-cased form, for reading in byte mode; a folder does not count.
// nullptr when neither opens.
std::FILE* open_input(const char* typed, const std::string& upper);

}  // namespace zub
