/*
 * Maps a request path to a relative file under vclient/ or doc/, and classifies files by
 * extension. StaticFile splits the path at slashes, rejects the whole path if any segment fails
 * PlainSegment, then checks its shape. IsPublic and ContentType both look only at the last
 * extension of the name StaticFile returns.
 */
#include "host/corvane/ReportFiles.h"

#include <cctype>
#include <filesystem>
#include <vector>

namespace reportfiles {

// Refusing a leading "." rules out ".", ".." and hidden names, and refusing empty segments rules
// out paths such as "/doc//a".
bool PlainSegment(std::string_view s) {
    if (s.empty() || s.front() == '.') return false;
    for (const char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

std::string StaticFile(std::string_view path) {
    std::vector<std::string_view> parts;
    // The path must be non-empty: its first character, taken as the leading slash, is dropped
    // unchecked.
    path.remove_prefix(1);
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        // For example, "/doc/a/b.html" gives doc, a and b.html, and is returned as "doc/a/b.html".
        // A trailing slash adds no empty part.
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    for (const auto part : parts)
        if (!PlainSegment(part)) return {};
    const bool vclient = parts.size() == 2 && parts[0] == "vclient";
    const bool doc = (parts.size() == 2 || parts.size() == 3) && parts[0] == "doc";
    if (!vclient && !doc) return {};
    // Templates are the module's; they are not pages.
    if (parts.back().ends_with(".htx")) return {};
    std::string file;
    for (const auto part : parts) file.append(file.empty() ? "" : "/").append(part);
    return file;
}

bool IsPublic(const std::string& file) {
    // Files anyone may have: they hold nothing of the owner's.
    static constexpr std::string_view kPublicExtensions[] = {".css", ".js", ".svg", ".png"};
    // The comparison is case-sensitive, so ".CSS" is not public and is typed as text/plain.
    const std::string ext = std::filesystem::path(file).extension().string();
    for (const std::string_view e : kPublicExtensions)
        if (ext == e) return true;
    return false;
}

std::string ContentType(const std::string& file) {
    const std::string ext = std::filesystem::path(file).extension().string();
    if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
    if (ext == ".css") return "text/css";
    if (ext == ".js") return "text/javascript";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    return "text/plain; charset=utf-8";
}

}  // namespace reportfiles
