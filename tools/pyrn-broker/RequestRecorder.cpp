/*
 * Stores each request under m_dir: heads, bodies and a shared log. Values of secret query keys are
 * masked before anything is written, with "tok" masked only when the page equals kFormPage.
 * Prepare must create the subfolders first; otherwise the opens in StoreHead and OpenBody fail and
 * StoreHead writes nothing. NextNumber gives 1, 2, … atomically across threads, and Append
 * serialises its single write per record under m_logMutex.
 */
#include "RequestRecorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "platform/UniqueFd.h"
#include "BrokerRoutes.h"
#include "platform/WriteAll.h"

namespace {

// Record lines never break: a stray line feed or carriage return inside a value is shown escaped.
std::string OneLine(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

constexpr std::string_view kPasswordKeys[] = {"password", "password2"};
constexpr std::string_view kTokKey = "tok";
constexpr std::string_view kMask = "****";
// What starts a query key, and what ends a key or a value.
constexpr std::string_view kKeyStarts = "?&";
// '?' and blanks end a key too, so a key in a request line stops before " HTTP/1.1".
constexpr std::string_view kKeyStops = "=&? \t\r\n";
// A value ends at '&', '#' or a blank, so "GET /p?u=ann&password=xyz HTTP/1.1" becomes "GET
// /p?u=ann&password=**** HTTP/1.1".
constexpr std::string_view kValueStops = "& \t\r\n#";

bool SameKey(std::string_view key, std::string_view lowerCase) {
    if (key.size() != lowerCase.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if ((key[i] | 0x20) != lowerCase[i]) return false;
    return true;
}

bool IsSecretKey(std::string_view key, bool withTok) {
    for (std::string_view k : kPasswordKeys)
        if (SameKey(key, k)) return true;
    return withTok && SameKey(key, kTokKey);
}

}  // namespace

std::string RequestRecorder::MaskPasswords(std::string_view text, bool withTok) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // A key may start at the text's beginning or just after '?' or '&'; elsewhere characters
        // are copied unchanged.
        const bool keyStart = i == 0 || kKeyStarts.find(text[i - 1]) != std::string_view::npos;
        if (keyStart) {
            const std::size_t keyEnd = std::min(text.find_first_of(kKeyStops, i), text.size());
            // Only a key followed by '=' counts; "password&" or a bare "password" at the end is
            // left alone.
            if (keyEnd < text.size() && text[keyEnd] == '=' && IsSecretKey(text.substr(i, keyEnd - i), withTok)) {
                out.append(text.substr(i, keyEnd + 1 - i)).append(kMask);
                // The original value is skipped, so even an empty value shows as "****".
                i = std::min(text.find_first_of(kValueStops, keyEnd + 1), text.size());
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

RequestRecorder::RequestRecorder(std::filesystem::path dir, bool storeBodies)
    : m_dir(std::move(dir)), m_storeBodies(storeBodies) {}

bool RequestRecorder::Prepare() {
    std::error_code ec;
    for (const char* sub : {"heads", "uploads", "answers"}) {
        // create_directories also succeeds when the folder already exists.
        std::filesystem::create_directories(m_dir / sub, ec);
        if (ec) return false;
    }
    return true;
}

void RequestRecorder::StoreHead(std::uint64_t n, std::string_view rawHead, std::string_view page) {
    const auto p = m_dir / "heads" / (std::to_string(n) + ".head");
    // O_TRUNC replaces a head left under the same number by an earlier run.
    platform::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // The whole raw head is masked, but keys only match at its start or after '?' or '&'.
    if (fd) platform::WriteAll(fd.Get(), MaskPasswords(rawHead, page == kFormPage));
}

platform::UniqueFd RequestRecorder::OpenBody(std::uint64_t n) {
    // A default UniqueFd is returned when bodies are not kept.
    if (!m_storeBodies) return {};
    const auto p = m_dir / "uploads" / (std::to_string(n) + ".body");
    return platform::UniqueFd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

void RequestRecorder::Append(std::uint64_t n, bool tls, const HttpHead& head, std::string_view page,
                             long long bodyBytes, bool bodyComplete) {
    const bool withTok = page == kFormPage;
    std::string r;
    r += "request " + std::to_string(n) + "\n";
    r += std::string("tls ") + (tls ? "1" : "0") + "\n";
    r += "line " + OneLine(MaskPasswords(head.requestLine, withTok)) + "\n";
    r += "method " + OneLine(head.method) + "\n";
    r += "target " + OneLine(MaskPasswords(head.target, withTok)) + "\n";
    r += "path " + OneLine(head.path) + "\n";
    r += "page " + OneLine(page) + "\n";
    r += "query " + OneLine(MaskPasswords(head.query, withTok)) + "\n";
    // Header values are only newline-escaped, never masked.
    for (const auto& [name, value] : head.headers) r += "header " + OneLine(name) + ": " + OneLine(value) + "\n";
    // A negative bodyBytes means no body was announced, so the record has no body line.
    if (bodyBytes >= 0)
        r += "body " + std::to_string(bodyBytes) + (bodyComplete ? " complete\n" : " partial\n");
    r += "end\n";

    // One write per record on an O_APPEND file: records never interleave.
    std::lock_guard lock(m_logMutex);
    // The log is reopened for each record under the lock.
    const auto p = m_dir / "requests.log";
    platform::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (fd) platform::WriteAll(fd.Get(), r);
}
