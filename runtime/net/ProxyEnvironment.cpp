/*
 * Turns the proxy environment variables into the per-scheme list form and the per-scheme
 * credentials held by ProxyEnvironment. Read picks each variable's lower-case or upper-case value
 * and passes them to FromValues. FromValues clears the previous reading, wiping the old
 * credentials, and parses each URL with ParseUrl into an Entry. It then assigns the entries to the
 * http, https and socks slots and appends them to the list in that order. Each slot's credentials
 * are copied from the entry that filled it, and every Entry wipes its own credentials when
 * destroyed.
 */
#include "runtime/net/ProxyEnvironment.h"

#include <string.h>

#include <cstdlib>
#include <optional>
#include <utility>
#include <string_view>

#include "platform/WipeMemory.h"
#include "runtime/PercentDecode.h"
#include "runtime/VqLog.h"

namespace {
constexpr int kTraceLevel = 3;
constexpr int kMaxPort = 65535;
// The list form's key of each scheme's entry, in the order of ProxyEnvironment::Scheme.
constexpr const char* kSchemeKeys[] = {"http", "https", "socks"};

enum class Kind { Http, Socks };

// One parsed proxy URL: its kind, taken from the scheme; "host:port" with the port always present;
// and the percent-decoded "user:password".
struct Entry {
    Kind kind = Kind::Http;
    std::string hostPort;
    std::string credentials;
    ~Entry() { platform::WipeMemory(credentials.data(), credentials.size()); }
};

// The set excludes ':', so an IPv6 literal never passes, and it also excludes ';' and '=', the
// list form's separators.
bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// Only ASCII A to Z change, so the result does not depend on the locale.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// [scheme://][user[:password]@]host[:port][/...]; none for a form this client cannot use.
// The value itself is never logged: it may carry a password.
std::optional<Entry> ParseUrl(const char* value, const char* name) {
    // A null value is an unset variable; blanks and tabs around the value are trimmed, and a value
    // made only of them also counts as unset.
    if (!value) return std::nullopt;
    std::string_view text(value);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    Entry entry;
    const auto schemeEnd = text.find("://");
    if (schemeEnd != std::string_view::npos) {
        const std::string scheme = Lower(text.substr(0, schemeEnd));
        // The scheme alone decides: a host named "socks-gw" behind http:// is an HTTP proxy.
        if (scheme == "socks5" || scheme == "socks5h" || scheme == "socks") {
            entry.kind = Kind::Socks;
        } else if (scheme != "http") {
            VqLog::GetInstance()->Log("ProxyEnvironment: unsupported proxy scheme in", name, kTraceLevel);
            return std::nullopt;
        }
        text.remove_prefix(schemeEnd + 3);
    }
    // Path, query and fragment are dropped first, so an '@' or ':' inside them is never seen by
    // the steps below.
    text = text.substr(0, text.find_first_of("/?#"));
    // The last '@' splits the credentials from the host: "u:p@ss@h:8080" gives credentials
    // "u:p@ss" and host "h".
    const auto at = text.rfind('@');
    if (at != std::string_view::npos) {
        entry.credentials = PercentDecode(text.substr(0, at));
        // A user name alone gets a trailing ':', so "alice@h" gives "alice:" and the credentials
        // always have the user:password shape.
        if (entry.credentials.find(':') == std::string::npos) entry.credentials += ':';
        text.remove_prefix(at + 1);
    }
    std::string_view host = text;
    int port = ProxyEnvironment::kDefaultPort;
    // The last ':' starts the port: "h:8080" gives 8080 and "h" keeps 1080, while an empty,
    // non-numeric, zero or out-of-range port rejects the whole URL rather than falling back to the
    // default.
    const auto colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        host = text.substr(0, colon);
        const std::string_view digits = text.substr(colon + 1);
        // At most five digits keep the running value below 100000, so the int cannot overflow
        // before the range check.
        if (digits.empty() || digits.size() > 5) return std::nullopt;
        port = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            port = port * 10 + (c - '0');
        }
        if (port == 0 || port > kMaxPort) return std::nullopt;
    }
    // Only plain names and IPv4 addresses: anything else could change how the list is read.
    if (host.empty() || host.size() > ProxyEnvironment::kMaxHostLength) return std::nullopt;
    for (char c : host)
        if (!IsHostChar(c)) {
            VqLog::GetInstance()->Log("ProxyEnvironment: unusable proxy host in", name, kTraceLevel);
            return std::nullopt;
        }
    entry.hostPort = std::string(host) + ":" + std::to_string(port);
    return entry;
}

// An empty lower-case variable does not hide a set upper-case one; the result is null when both
// are unset or empty.
const char* Variable(const char* lower, const char* upper) {
    const char* value = std::getenv(lower);
    if (value && *value) return value;
    value = std::getenv(upper);
    return value && *value ? value : nullptr;
}

void Wipe(std::string& text) { platform::WipeMemory(text.data(), text.size()); }
}  // namespace

// Only the credentials are wiped; the list holds only host:port entries.
ProxyEnvironment::~ProxyEnvironment() {
    for (std::string& c : m_credentials) Wipe(c);
}

void ProxyEnvironment::Read(ProxyEnvironment& out) {
    FromValues(Variable("http_proxy", "HTTP_PROXY"), Variable("https_proxy", "HTTPS_PROXY"),
               Variable("all_proxy", "ALL_PROXY"), out, Variable("no_proxy", "NO_PROXY"));
}

void ProxyEnvironment::FromValues(const char* http, const char* https, const char* all, ProxyEnvironment& out,
                                  const char* noProxy) {
    // out is reset before parsing, so a reading with no usable proxy leaves an empty list and
    // empty credentials rather than entries from an earlier call; m_inUse is left as it was.
    out.m_list.clear();
    for (std::string& c : out.m_credentials) {
        Wipe(c);
        c.clear();
    }
    out.m_noProxy = noProxy ? noProxy : "";
    // Index 0 is http_proxy, 1 is https_proxy and 2 is all_proxy, and the slot choices below rely
    // on this order; the array lives until the function ends, so the pointers taken into it stay
    // valid.
    const std::optional<Entry> parsed[] = {ParseUrl(http, "http_proxy"), ParseUrl(https, "https_proxy"),
                                           ParseUrl(all, "all_proxy")};
    const Entry* httpEntry = nullptr;
    const Entry* httpsEntry = nullptr;
    const Entry* socksEntry = nullptr;
    // A SOCKS URL in any variable is the SOCKS entry (the first one wins).
    for (const auto& e : parsed)
        if (e && e->kind == Kind::Socks && !socksEntry) socksEntry = &*e;
    // A SOCKS URL in http_proxy or https_proxy never fills that scheme's HTTP slot; it can only
    // become the SOCKS entry.
    if (parsed[0] && parsed[0]->kind == Kind::Http) httpEntry = &*parsed[0];
    if (parsed[1] && parsed[1]->kind == Kind::Http) httpsEntry = &*parsed[1];
    // all_proxy with an HTTP proxy stands in for the schemes that have none of their own.
    if (parsed[2] && parsed[2]->kind == Kind::Http) {
        if (!httpEntry) httpEntry = &*parsed[2];
        if (!httpsEntry) httpsEntry = &*parsed[2];
    }
    const std::pair<Scheme, const Entry*> entries[] = {
        {Scheme::Http, httpEntry}, {Scheme::Https, httpsEntry}, {Scheme::Socks, socksEntry}};
    // Slots are written in http, https, socks order and joined by ';'; an all_proxy entry used for
    // both HTTP slots is written twice, and its credentials are copied into each slot.
    for (const auto& [scheme, entry] : entries) {
        if (!entry) continue;
        if (!out.m_list.empty()) out.m_list += ';';
        out.m_list += kSchemeKeys[Index(scheme)];
        out.m_list += '=';
        out.m_list += entry->hostPort;
        out.m_credentials[Index(scheme)] = entry->credentials;
    }
}
