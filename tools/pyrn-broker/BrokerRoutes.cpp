#include "BrokerRoutes.h"

#include <array>

#include "AnswerBook.h"
#include "SessionPages.h"

namespace {

using PageHandler = BrokerAnswer (*)(const PageRequest&);

struct Route {
    std::string_view page;
    PageHandler handler;
};

BrokerAnswer Default(const PageRequest&) { return {}; }

// No relays known to this broker unless a test gives an answer file.
BrokerAnswer ProxyList(const PageRequest&) {
    BrokerAnswer a;
    a.details = "numkxproxies=0&kxproxies=";
    return a;
}

template <BrokerAnswer (SessionPages::*Page)(const PageRequest&)>
BrokerAnswer Session(const PageRequest& r) {
    if (r.sessions) return (r.sessions->*Page)(r);
    BrokerAnswer a;
    a.statusCode = "503";
    a.message = "Service Unavailable";
    return a;
}

// Pages with answers of their own; new pages join here.
constexpr std::array kRoutes{
    Route{"ProxyList", ProxyList},
    Route{"CheckConnection", Default},
    Route{"RecordHttpProxy", Default},
    Route{"ReportDiagnostics", Default},
    Route{"PostLog", Default},
    Route{"Login", Session<&SessionPages::Login>},
    Route{"Logout", Session<&SessionPages::Logout>},
    Route{"Register", Session<&SessionPages::Register>},
    Route{"RegisterApp", Session<&SessionPages::RegisterApp>},
};

}  // namespace

std::optional<std::string> PageRequest::Param(std::string_view name) const {
    std::string_view q = head.query;
    while (!q.empty()) {
        const std::size_t amp = q.find('&');
        const std::string_view item = q.substr(0, amp);
        const std::size_t eq = item.find('=');
        if (item.substr(0, eq) == name) return std::string(eq == std::string_view::npos ? "" : item.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        q.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::string BrokerAnswer::Body() const {
    return "StatusCode=" + statusCode + "\r\nMessage=" + message + "\r\nVersion=" + version + "\r\nDetails=" + details +
           "\r\n";
}

std::string PageOf(std::string_view path) {
    constexpr std::string_view kPrefix = "/pyrn/";
    constexpr std::string_view kSuffix = ".jsp";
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
