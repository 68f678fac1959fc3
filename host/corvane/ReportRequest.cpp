/*
 * Turns a request head into a ReportRequest and answers lookups on it. ParseReportRequest splits
 * the first line into method, path and query. It keeps each later line that has a colon as a
 * trimmed name and value pair, in the order sent. Header scans those pairs for the first name that
 * matches with ASCII case ignored, and Cookie splits that header's value at semicolons.
 */
#include "host/corvane/ReportRequest.h"

#include <strings.h>

namespace {

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // Both ends stay inside the text because first found a non-blank; a trailing carriage return
    // is dropped but a leading one is not. Example: " a=b\r" gives first 1 and last 3, so "a=b".
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool SameNoCase(std::string_view a, std::string_view b) {
    // Sizes are compared first, so strncasecmp never reads past either view, and neither view
    // needs a closing NUL.
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<std::string> ReportRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (SameNoCase(key, name)) return value;
    return std::nullopt;
}

std::optional<std::string> ReportRequest::Cookie(std::string_view name) const {
    const auto cookies = Header("Cookie");
    if (!cookies) return std::nullopt;
    std::string_view rest = *cookies;
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        const std::string_view item = Trim(rest.substr(0, end));
        const std::size_t eq = item.find('=');
        // Cookie names match exactly, case included, and the value is everything after the first
        // '=', so "a=b=c" asked for "a" gives "b=c".
        if (eq != std::string_view::npos && item.substr(0, eq) == name) return std::string(item.substr(eq + 1));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::optional<ReportRequest> ParseReportRequest(std::string_view head) {
    const std::size_t lineEnd = head.find('\n');
    std::string_view line = head.substr(0, lineEnd);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The version is taken after the last blank and the target between the first and last blanks,
    // so "GET /a?x=1 HTTP/1.1" gives method GET, path /a and query x=1.
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    // A line that starts with a blank has no method.
    if (first == std::string_view::npos || first == 0 || first == last || !line.substr(last + 1).starts_with("HTTP/1."))
        return std::nullopt;
    ReportRequest r;
    r.method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, last - first - 1);
    if (!target.starts_with('/')) return std::nullopt;
    const std::size_t question = target.find('?');
    r.path = target.substr(0, question);
    if (question != std::string_view::npos) r.query = target.substr(question + 1);
    std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 1);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view header = rest.substr(0, end);
        const std::size_t colon = header.find(':');
        // Lines without a colon are skipped rather than failing the parse, and a value's trailing
        // carriage return goes through Trim.
        if (colon != std::string_view::npos)
            r.headers.emplace_back(std::string(Trim(header.substr(0, colon))), std::string(Trim(header.substr(colon + 1))));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return r;
}
