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

std::optional<std::string> QueryValue(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto item = query.substr(0, amp);
        const auto eq = item.find('=');
        if (EqualNoCase(item.substr(0, eq), key))
            return eq == std::string_view::npos ? std::string() : DecodePercent(item.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

RelayRequest ClassifyTarget(std::string_view target) {
    RelayRequest bad{RequestKind::Bad};
    // Through a proxy the target comes in absolute form: drop the scheme and authority.
    if (target.size() >= kAbsoluteScheme.size() && EqualNoCase(target.substr(0, kAbsoluteScheme.size()), kAbsoluteScheme)) {
        const auto slash = target.find('/', kAbsoluteScheme.size());
        if (slash == std::string_view::npos) return bad;
        target.remove_prefix(slash);
    }
    const auto mark = target.find('?');
    const auto path = target.substr(0, mark);
    const auto query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
    if (EqualNoCase(path, kTestPath)) return {RequestKind::TestProxy};
    if (!EqualNoCase(path, kRelayPath)) return bad;

    const auto operation = QueryValue(query, kOperationKey);
    const auto desktop = QueryValue(query, kDesktopKey);
    if (!operation || !desktop || desktop->empty()) return bad;
    RelayRequest r;
    if (*operation == "host") r.kind = RequestKind::Host;
    else if (*operation == "join") r.kind = RequestKind::Join;
    else return bad;
    const char* first = desktop->data();
    const char* last = first + desktop->size();
    const auto [end, ec] = std::from_chars(first, last, r.desktopId);
    // -1 means the broker named no shared desktop: nothing to pair by.
    if (ec != std::errc() || end != last || r.desktopId < 0) return bad;
    return r;
}

}  // namespace

std::string DecodePercent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

RelayRequest ClassifyRequest(std::string_view received) {
    if (received.empty()) return {};
    if (received.front() == kProbe.front()) {
        const auto n = std::min(received.size(), kProbeSize);
        if (received.substr(0, n) != kProbe.substr(0, n)) return {RequestKind::Bad};
        if (n < kProbeSize) return {};
        return {RequestKind::Probe, -1, kProbeSize};
    }
    const auto n = std::min(received.size(), kGet.size());
    if (received.substr(0, n) != kGet.substr(0, n)) return {RequestKind::Bad};
    const auto end = HeadEnd(received);
    if (end == std::string_view::npos) return {};

    // The client's line ends inside the path, so the target stops at the first blank or line end.
    const auto rest = received.substr(kGet.size());
    const auto target = rest.substr(0, rest.find_first_of(" \t\r\n"));
    RelayRequest r = ClassifyTarget(target);
    // The client's GET ends with one line end more than the empty line: it is not stream data.
    std::size_t consumed = end;
    while (consumed < received.size() && (received[consumed] == '\r' || received[consumed] == '\n')) ++consumed;
    r.consumed = consumed;
    return r;
}
