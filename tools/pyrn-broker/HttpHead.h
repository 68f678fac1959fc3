#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The head of one HTTP request as the clients send it: lines ended by "\n" or "\r\n", the
// head ended by an empty line. Absolute-form targets (sent through proxies) are accepted.
struct HttpHead {
    std::string requestLine;
    std::string method;
    std::string target;   // as sent
    std::string version;
    std::string path;     // target without scheme, authority and query
    std::string query;    // after the first "?", may be empty
    std::vector<std::pair<std::string, std::string>> headers;  // name, value (trimmed)

    // The value of the first header of that name (case-insensitive), or none.
    std::optional<std::string> Header(std::string_view name) const;

    // Offset just past the empty line that ends the head in data, or none while incomplete.
    static std::optional<std::size_t> FindEnd(std::string_view data);
    // Parses a complete head (up to its end); none when the request line is malformed.
    static std::optional<HttpHead> Parse(std::string_view head);
};
