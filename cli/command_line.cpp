/*
 * Turns argument text into bounded numbers and derived file names. The two name functions share
 * one helper that finds where the last path component starts, so folder names are never changed or
 * searched.
 */
#include "cli/command_line.h"

#include <climits>
#include <cctype>

namespace zub {

namespace {
std::size_t file_part_start(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}
}  // namespace

int parse_decimal(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long long value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10 + (*text++ - '0');
        // One past INT_MAX, 2147483648, is enough: a further digit cannot overflow long long, and
        // negated it is exactly INT_MIN, while without a sign it ends as INT_MAX below.
        if (value > INT_MAX) value = static_cast<long long>(INT_MAX) + 1;  // saturate, keep reading
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

std::string upper_case_file_part(std::string_view path) {
    std::string result(path);
    for (std::size_t i = file_part_start(path); i < result.size(); ++i) {
        if (result[i] >= 'a' && result[i] <= 'z') result[i] = static_cast<char>(result[i] - 'a' + 'A');
    }
    return result;
}

std::optional<std::string> replace_extension(std::string_view path, std::string_view from, std::string_view to) {
    const std::size_t found = path.find(from, file_part_start(path));
    if (found == std::string_view::npos) return std::nullopt;
    std::string result(path.substr(0, found));
    result += to;
    return result;
}

}  // namespace zub
