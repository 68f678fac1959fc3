/*
 * Parses request heads: FindEnd finds the blank line in a growing buffer, Parse splits the bytes
 * up to that offset into request line, method, target, path, query and headers, and Header looks a
 * header up. Parse only rejects a bad request line; header lines without a colon are skipped.
 */
#include "HttpHead.h"

#include <algorithm>
#include <cctype>

namespace {

std::string_view TrimLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The unsigned char cast keeps tolower defined for bytes above 0x7F.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::optional<std::string> HttpHead::Header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (EqualsNoCase(n, name)) return v;
    return std::nullopt;
}

std::optional<std::size_t> HttpHead::FindEnd(std::string_view data) {
    // A line that is empty, or holds only "\r", ends the head.
    std::size_t lineStart = 0;
    while (lineStart < data.size()) {
        const std::size_t lf = data.find('\n', lineStart);
        if (lf == std::string_view::npos) return std::nullopt;
        const std::string_view line = data.substr(lineStart, lf - lineStart);
        // lineStart > 0 keeps an empty first line from ending the head. For "GET /
        // HTTP/1.1\r\n\r\n" the first "\n" is at 15, the next line "\r" is at 16, and 18 is
        // returned.
        if (lineStart > 0 && TrimLine(line).empty()) return lf + 1;
        lineStart = lf + 1;
    }
    return std::nullopt;
}

std::optional<HttpHead> HttpHead::Parse(std::string_view head) {
    HttpHead h;
    std::size_t pos = head.find('\n');
    h.requestLine = std::string(TrimLine(head.substr(0, pos)));
    const std::string_view rl = h.requestLine;
    const std::size_t sp1 = rl.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : rl.find(' ', sp1 + 1);
    // A request line without a space, or starting with one, is rejected.
    if (sp1 == std::string_view::npos || sp1 == 0) return std::nullopt;
    h.method = std::string(rl.substr(0, sp1));
    // Without a second space the target runs to the line's end and version stays empty; two
    // adjacent spaces give an empty target, rejected below.
    h.target = std::string(rl.substr(sp1 + 1, sp2 == std::string_view::npos ? sp2 : sp2 - sp1 - 1));
    if (sp2 != std::string_view::npos) h.version = std::string(rl.substr(sp2 + 1));
    if (h.target.empty()) return std::nullopt;

    std::string_view rest = h.target;
    if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos && rest.front() != '/') {
        rest.remove_prefix(scheme + 3);
        const std::size_t slash = rest.find('/');
        rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
    const std::size_t q = rest.find('?');
    h.path = std::string(rest.substr(0, q));
    if (q != std::string_view::npos) h.query = std::string(rest.substr(q + 1));

    while (pos != std::string_view::npos && pos + 1 < head.size()) {
        const std::size_t start = pos + 1;
        pos = head.find('\n', start);
        const std::string_view line = TrimLine(head.substr(start, pos == std::string_view::npos ? pos : pos - start));
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;  // e.g. a line holding a single blank
        // The split is at the first colon, so a value may itself hold colons.
        h.headers.emplace_back(std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
    }
    return h;
}
