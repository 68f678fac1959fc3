/*
 * Turns the stored proxy setting into HTTP and HTTPS proxy hosts, ports and credentials.
 * InitProxyVars clears every proxy field under m_proxyLock, reads the setting, then asks
 * ParseProxySetting for a socks entry, else for http and https entries. ParseProxyList splits the
 * list on ';' and '=', and SplitHostPort splits each value on ':'. EncodeCredentials takes no lock
 * itself; both of its callers here hold m_proxyLock.
 */
#include <string.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/WipeMemory.h"
#include "runtime/VqDevice.h"
#include "runtime/VqLog.h"
#include "runtime/VqSettings.h"
#include "runtime/net/ProxyEnvironment.h"
#include "runtime/net/VqNetUtil.h"

namespace {
constexpr std::size_t kListSize = 1024;
constexpr std::size_t kHostSize = 128;
constexpr int kTraceLevel = 3;
// Stopping once the value passes this bound keeps value * 10 + 9 inside an int, so the largest
// result is 999999999.
constexpr int kPortDigitsLimit = 99999999;  // further digits would only overflow

// Callers test >= 0 to accept both a matched entry and a single host:port list.
enum ParseResult { kFound = 1, kSingle = 0, kEmpty = -1, kNoEntry = -2 };

// Leading decimal digits; none gives 0.
int LeadingNumber(std::string_view text) {
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        if (value > kPortDigitsLimit) break;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Host up to the next ":" (or the end) and the number after it; false when the host does not
// fit its field.
bool SplitHostPort(std::string_view text, char* host, int* port) {
    const auto colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    // A name of kHostSize characters or more leaves no room for the terminator; on this failure
    // neither host nor port is written.
    if (name.size() >= kHostSize) return false;
    if (host) {
        name.copy(host, name.size());
        host[name.size()] = '\0';
    }
    // "proxy.local:3128" gives host "proxy.local" and port 3128; "proxy.local" with no colon gives
    // port 0.
    if (port) *port = colon == std::string_view::npos ? 0 : LeadingNumber(text.substr(colon + 1));
    return true;
}

template <std::size_t N>
void CopyText(char (&field)[N], const char* text) {
    const std::size_t n = ::strnlen(text, N - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
}
}  // namespace

int VqDevice::ParseProxySetting(const char* scheme, char* host, int* port) {
    const std::string_view list(m_szProxyServer, ::strnlen(m_szProxyServer, sizeof m_szProxyServer));
    return ParseProxyList(list, scheme, m_bProxyPerEntry != 0, host, port);
}

int VqDevice::ParseProxyList(std::string_view list, const char* scheme, bool exactKeys, char* host, int* port) {
    // Cleared first so that every failure leaves the host empty.
    if (host) host[0] = '\0';
    if (list.empty()) {
        if (port) *port = 0;
        return kEmpty;
    }
    // A list without '=' is one host:port for every scheme: kSingle, or kNoEntry when the host is
    // too long.
    if (list.find('=') == std::string_view::npos) return SplitHostPort(list, host, port) ? kSingle : kNoEntry;
    const std::string_view wanted(scheme ? scheme : "");
    std::string_view rest = list;
    for (;;) {
        const auto semi = rest.find(';');
        const std::string_view entry = rest.substr(0, semi);
        const auto eq = entry.find('=');
        // Exact keys need the text before '=' to equal the scheme; otherwise the first entry
        // containing the scheme text anywhere wins. For "http=a:80;https=b:443" and "https", only
        // the second entry contains it, giving host b and port 443.
        const bool matches = exactKeys ? eq != std::string_view::npos && entry.substr(0, eq) == wanted
                                       : entry.find(wanted) != std::string_view::npos;
        if (matches) {
            // A matching entry without '=' has an empty value: empty host, port 0 and kFound.
            const std::string_view value = eq == std::string_view::npos ? std::string_view() : entry.substr(eq + 1);
            return SplitHostPort(value, host, port) ? kFound : kNoEntry;
        }
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
    }
    return kNoEntry;
}

void VqDevice::InitProxyVars() {
    std::lock_guard lock(m_proxyLock);
    m_bProxyEnabled = 0;
    m_bProxyIsSocks = 0;
    m_bProxyPerEntry = 0;
    m_szProxyServer[0] = m_szProxyID[0] = m_szHttpProxyHost[0] = m_szHttpsProxyHost[0] = '\0';
    platform::WipeMemory(m_szProxyUserPass, sizeof m_szProxyUserPass);
    platform::WipeMemory(m_szProxyAuth, sizeof m_szProxyAuth);
    m_httpsProxyCreds.Clear();
    m_noProxy.clear();
    m_szBrokerIP[0] = '\0';
    m_nHttpProxyPort = m_nHttpsProxyPort = 0;
    m_bProxyCredsNeeded = 0;
    m_pSettings->GetBrokerIP(m_szBrokerIP);

    std::array<char, kListSize> list{};
    ProxyEnvironment env;
    // With no setting read, the proxy stays disabled and every field stays cleared.
    if (!ReadProxySetting(list.data(), env)) return;
    CopyText(m_szProxyServer, list.data());
    m_bProxyEnabled = 1;
    // The variables' list: its entries are matched by their scheme exactly, each keeps the
    // credentials of its own URL, and no_proxy applies.
    m_bProxyPerEntry = env.InUse();
    using Scheme = ProxyEnvironment::Scheme;
    // An entry's own credentials from its URL, or none.
    auto take = [&env](Scheme scheme, char(&userPass)[kCredsSize], char(&auth)[kCredsSize]) {
        const std::string& text = env.Credentials(scheme);
        if (!text.empty()) EncodeCredentials(text.c_str(), userPass, auth);
    };

    char host[kHostSize] = {};
    int port = 0;
    // Only a named socks entry counts, not a single host:port; it then serves both HTTP and HTTPS.
    if (ParseProxySetting("socks", host, &port) == kFound) {
        CopyText(m_szHttpProxyHost, host);
        CopyText(m_szHttpsProxyHost, host);
        m_nHttpProxyPort = m_nHttpsProxyPort = port;
        m_bProxyIsSocks = 1;
        if (m_bProxyPerEntry) take(Scheme::Socks, m_szProxyUserPass, m_szProxyAuth);
    } else {
        const int http = ParseProxySetting("http", host, &port);
        // kFound and kSingle both pass, so for "proxy:8080" both http and https give host "proxy"
        // and port 8080.
        if (http >= 0) {
            CopyText(m_szHttpProxyHost, host);
            m_nHttpProxyPort = port;
            if (m_bProxyPerEntry) take(Scheme::Http, m_szProxyUserPass, m_szProxyAuth);
        }
        // The variables may name an HTTPS proxy alone: plain requests then go direct.
        const int https = ParseProxySetting("https", host, &port);
        // The proxy stays enabled only if http was accepted or, with per-entry keys, an https
        // entry was found; the HTTP fields then stay empty.
        if (http < 0 && !(m_bProxyPerEntry && https == kFound)) {
            VqLog::GetInstance()->Log("VqDevice::InitProxyVars(): ProxyEnabled but ParseProxySetting returns err; ",
                                      m_szProxyServer, kTraceLevel);
            m_bProxyEnabled = 0;
        } else if (https >= 0) {
            CopyText(m_szHttpsProxyHost, host);
            m_nHttpsProxyPort = port;
            if (m_bProxyPerEntry) take(Scheme::Https, m_httpsProxyCreds.userPass, m_httpsProxyCreds.auth);
        }
    }
    if (m_bProxyEnabled && m_bProxyPerEntry) m_noProxy = env.NoProxy();
    VqLog::GetInstance()->Log("VqDevice::InitProxyVars() performed", kTraceLevel);
}

bool VqDevice::EncodeCredentials(const char* text, char (&userPass)[kCredsSize], char (&auth)[kCredsSize]) {
    const std::size_t length = ::strnlen(text, kCredsSize);
    char encoded[kCredsSize] = {};
    // Cut credentials would be wrong credentials: keep the previous ones instead.
    const bool fits = length < kCredsSize &&
                      VqNetUtil::Encode64(reinterpret_cast<const unsigned char*>(text), static_cast<int>(length),
                                          encoded, sizeof encoded, nullptr) == 0 &&
                      encoded[kCredsSize - 1] == '\0';
    if (fits) {
        std::memcpy(userPass, text, length);
        userPass[length] = '\0';
        CopyText(auth, encoded);
    } else {
        VqLog::GetInstance()->Log("VqDevice::SetProxyCredentials: credentials too long, not taken", kTraceLevel);
    }
    platform::WipeMemory(encoded, sizeof encoded);
    return fits;
}

void VqDevice::SetProxyCredentials(const char* text) {
    // Null or empty text is ignored without taking the lock, leaving the stored credentials
    // unchanged.
    if (!text || !*text) return;
    std::lock_guard lock(m_proxyLock);
    EncodeCredentials(text, m_szProxyUserPass, m_szProxyAuth);
}
