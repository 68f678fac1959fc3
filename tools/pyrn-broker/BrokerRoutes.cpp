/*
 * Turns a request's page into the broker's answer. PageOf takes the name from a /pyrn/ path,
 * AnswerPage finds that name in a fixed table and calls its handler, and handlers read query or
 * form values through PageRequest. Session and sharing handlers run on the pages object the
 * request points to, and answer 503 when that pointer is null. Every answer becomes the four-line
 * text built by Body.
 */
#include "BrokerRoutes.h"

#include <array>

#include "AnswerBook.h"
#include "SessionPages.h"
#include "SharingPages.h"

namespace {

using PageHandler = BrokerAnswer (*)(const PageRequest&);

struct Route {
    std::string_view page;
    PageHandler handler;
};

// An untouched BrokerAnswer, whose Body is
// "StatusCode=200\r\nMessage=OK\r\nVersion=1\r\nDetails=\r\n".
BrokerAnswer Default(const PageRequest&) { return {}; }

// The raw value of name in "a=1&b=2" (not decoded), or none.
std::optional<std::string_view> RawValue(std::string_view q, std::string_view name) {
    while (!q.empty()) {
        const std::size_t amp = q.find('&');
        const std::string_view item = q.substr(0, amp);
        const std::size_t eq = item.find('=');
        // A name matches only a whole key: in "ab=1&a=2", "a" gives "2". A bare key with no "="
        // gives an empty value, and the first match wins.
        if (item.substr(0, eq) == name) return eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        if (amp == std::string_view::npos) break;
        q.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// A page of the pages object the request points to (Pages), which answers 503 when absent.
template <auto Pages, auto Page>
BrokerAnswer Served(const PageRequest& r) {
    // Pages is a pointer to the PageRequest member that holds the pages object, and Page is a
    // member function of that object; both are fixed per route at compile time.
    if (auto* pages = r.*Pages) return (pages->*Page)(r);
    return BrokerAnswer::Status("503", "Service Unavailable");
}

template <auto Page>
constexpr PageHandler Session = Served<&PageRequest::sessions, Page>;
template <auto Page>
constexpr PageHandler Sharing = Served<&PageRequest::sharing, Page>;

// Pages with answers of their own; new pages join here.
constexpr std::array kRoutes{
    Route{"ProxyList", Sharing<&SharingPages::ProxyList>},
    Route{"CheckConnection", Default},
    Route{"RecordHttpProxy", Default},
    Route{"ReportDiagnostics", Default},
    Route{"PostLog", Default},
    Route{"Login", Session<&SessionPages::Login>},
    Route{"Logout", Session<&SessionPages::Logout>},
    Route{"Register", Session<&SessionPages::Register>},
    Route{"RegisterApp", Session<&SessionPages::RegisterApp>},
    Route{"SharedDesktopStart", Sharing<&SharingPages::Start>},
    Route{"SharedDesktopHostRequest", Sharing<&SharingPages::HostRequest>},
    Route{"SharedDesktopJoin", Sharing<&SharingPages::Join>},
    Route{"SharedDesktopLeave", Sharing<&SharingPages::Leave>},
    Route{kFormPage, Sharing<&SharingPages::RelayAuthorize>},
};

}  // namespace

std::optional<std::string> PageRequest::Param(std::string_view name) const {
    const auto raw = RawValue(head.query, name);
    // The value is copied out of the query still encoded.
    return raw ? std::optional<std::string>(*raw) : std::nullopt;
}

std::string PageRequest::Value(std::string_view name) const {
    const auto raw = Param(name);
    return raw ? SessionPages::DecodeQueryValue(*raw) : std::string();
}

std::string PageRequest::FormValue(std::string_view name) const {
    // Decoded straight from the body, with no undecoded copy made on the way.
    const auto raw = RawValue(form, name);
    return raw ? SessionPages::DecodeQueryValue(*raw) : std::string();
}

BrokerAnswer BrokerAnswer::Status(std::string_view code, std::string_view message) {
    BrokerAnswer a;
    a.statusCode = std::string(code);
    a.message = std::string(message);
    return a;
}

void BrokerAnswer::AddDetail(std::string_view key, std::string_view value) {
    // Details are joined by "&": after AddDetail("a", x) and AddDetail("b", y) the line reads a=<x
    // encoded>&b=<y encoded>.
    if (!details.empty()) details += '&';
    details.append(key).append("=").append(SessionPages::EncodeDetailValue(value));
}

std::string BrokerAnswer::Body() const {
    return "StatusCode=" + statusCode + "\r\nMessage=" + message + "\r\nVersion=" + version + "\r\nDetails=" + details +
           "\r\n";
}

std::string PageOf(std::string_view path) {
    constexpr std::string_view kPrefix = "/pyrn/";
    constexpr std::string_view kSuffix = ".jsp";
    // "/pyrn/.jsp" has no name and gives empty, and "/pyrn/Login.jsp" gives "Login";
    // "/pyrn/a/b.jsp" gives empty, since "/" is not a page-name character.
    if (!path.starts_with(kPrefix) || !path.ends_with(kSuffix) || path.size() <= kPrefix.size() + kSuffix.size())
        return {};
    const std::string_view name = path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
    return AnswerBook::IsValidPageName(name) ? std::string(name) : std::string();
}

BrokerAnswer AnswerPage(const PageRequest& request) {
    for (const Route& r : kRoutes)
        if (r.page == request.page) return r.handler(request);
    return Default(request);
}
