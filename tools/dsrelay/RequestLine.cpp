#include "RequestLine.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace {

constexpr std::string_view kGet = "GET ";
constexpr std::string_view kAbsoluteScheme = "http://";
constexpr std::string_view kRelayPath = "/kXDsProxy";
constexpr std::string_view kTestPath = "/testproxy";
constexpr std::string_view kOperationKey = "operation";
constexpr std::string_view kDesktopKey = "shareddesktopSID";
constexpr std::string_view kUserKey = "userSID";
constexpr std::string_view kTokenKey = "tok";

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// End of the head: just past its first empty line ("\n\n" or "\n\r\n"), or npos.
std::size_t HeadEnd(std::string_view text) {
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
        if (at + 1 < text.size() && text[at + 1] == '\n') return at + 2;
        if (at + 2 < text.size() && text[at + 1] == '\r' && text[at + 2] == '\n') return at + 3;
    }
    return std::string_view::npos;
}

// The raw (still encoded) value of key, or none; the first one counts.
std::optional<std::string_view> RawValue(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto item = query.substr(0, amp);
        const auto eq = item.find('=');
        if (EqualNoCase(item.substr(0, eq), key))
            return eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::optional<std::string> QueryValue(std::string_view query, std::string_view key) {
    const auto raw = RawValue(query, key);
    return raw ? std::optional<std::string>(DecodePercent(*raw)) : std::nullopt;
}

// Fills r (kind and values) from the request target; written in place, so that a secret is
// never left behind in a moved-from copy.
void ClassifyTarget(std::string_view target, RelayRequest& r) {
    r.kind = RequestKind::Bad;
    // Through a proxy the target comes in absolute form: drop the scheme and authority.
    if (target.size() >= kAbsoluteScheme.size() && EqualNoCase(target.substr(0, kAbsoluteScheme.size()), kAbsoluteScheme)) {
        const auto slash = target.find('/', kAbsoluteScheme.size());
        if (slash == std::string_view::npos) return;
        target.remove_prefix(slash);
    }
    const auto mark = target.find('?');
    const auto path = target.substr(0, mark);
    const auto query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
    if (EqualNoCase(path, kTestPath)) {
        r.kind = RequestKind::TestProxy;
        return;
    }
    if (!EqualNoCase(path, kRelayPath)) return;

    const auto operation = QueryValue(query, kOperationKey);
    const auto desktop = QueryValue(query, kDesktopKey);
    if (!operation || !desktop || desktop->empty()) return;
    RequestKind kind;
    if (*operation == "host") kind = RequestKind::Host;
    else if (*operation == "join") kind = RequestKind::Join;
    else return;
    const char* first = desktop->data();
    const char* last = first + desktop->size();
    const auto [end, ec] = std::from_chars(first, last, r.desktopId);
    // -1 means the broker named no shared desktop: nothing to pair by.
    if (ec != std::errc() || end != last || r.desktopId < 0) {
        r.desktopId = -1;
        return;
    }
    r.kind = kind;
    if (const auto user = RawValue(query, kUserKey)) DecodePercentInto(*user, r.userSid);
    if (kind == RequestKind::Host)
        if (const auto tok = RawValue(query, kTokenKey)) DecodePercentInto(*tok, r.tok);
}

}  // namespace

std::string DecodePercent(std::string_view text) {
    std::string out;
    DecodePercentInto(text, out);
    return out;
}

void DecodePercentInto(std::string_view text, std::string& out) {
    out.clear();
    // Reserved once: growing would leave copies of a secret in freed memory.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
}

RelayRequest ClassifyRequest(std::string_view received) {
    RelayRequest r;
    if (received.empty()) return r;
    if (received.front() == kProbe.front()) {
        const auto n = std::min(received.size(), kProbeSize);
        if (received.substr(0, n) != kProbe.substr(0, n)) r.kind = RequestKind::Bad;
        else if (n == kProbeSize) {
            r.kind = RequestKind::Probe;
            r.consumed = kProbeSize;
        }
        return r;
    }
    const auto n = std::min(received.size(), kGet.size());
    if (received.substr(0, n) != kGet.substr(0, n)) {
        r.kind = RequestKind::Bad;
        return r;
    }
    const auto end = HeadEnd(received);
    if (end == std::string_view::npos) return r;

    // The client's line ends inside the path, so the target stops at the first blank or line end.
    const auto rest = received.substr(kGet.size());
    const auto target = rest.substr(0, rest.find_first_of(" \t\r\n"));
    ClassifyTarget(target, r);
    // The client's GET ends with one line end more than the empty line: it is not stream data.
    std::size_t consumed = end;
    while (consumed < received.size() && (received[consumed] == '\r' || received[consumed] == '\n')) ++consumed;
    r.consumed = consumed;
    return r;
}
