/*
 * Finds the first "name:" in text and returns that line, from the name up to but not including the
 * next line feed.
 */
#include <cstring>
#include <string_view>

#include "runtime/net/VqNetUtil.h"

std::optional<std::string> GetHeaderLine(const char* text, const char* name) {
    if (!text || !name) return std::nullopt;
    const std::string_view answer(text);
    const std::string key = std::string(name) + ":";
    // The match is case-sensitive and may start anywhere, not only at a line start; a trailing
    // carriage return stays in the result.
    const std::size_t start = answer.find(key);
    if (start == std::string_view::npos) return std::nullopt;
    const std::size_t end = answer.find('\n', start);
    return std::string(answer.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}
