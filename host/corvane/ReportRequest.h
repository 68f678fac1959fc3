#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A browser's request to the report server, as far as the server needs it.
struct ReportRequest {
    std::string method;
    std::string path;   // before "?"
    std::string query;  // after "?", as sent
    std::vector<std::pair<std::string, std::string>> headers;

    // The first header of that name (ASCII case ignored).
    std::optional<std::string> Header(std::string_view name) const;
    // A cookie's value from the Cookie header.
    std::optional<std::string> Cookie(std::string_view name) const;
};

// Parses a whole head (request line, header lines, the empty line excluded); none when it is
// not an HTTP/1.x request.
std::optional<ReportRequest> ParseReportRequest(std::string_view head);
