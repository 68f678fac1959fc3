#include <string.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string_view>

#include "runtime/VqDevice.h"
#include "runtime/VqLog.h"
#include "runtime/VqSettings.h"
#include "runtime/net/ProxyEnvironment.h"
#include "runtime/net/ProxyReport.h"
#include "runtime/net/VqNetUtil.h"

namespace {
constexpr std::size_t kListSize = 1024;
constexpr std::size_t kHostSize = 128;
constexpr std::size_t kCredsSize = 128;
constexpr int kTraceLevel = 3;
constexpr int kPortDigitsLimit = 99999999;  // further digits would only overflow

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
    if (name.size() >= kHostSize) return false;
    if (host) {
        name.copy(host, name.size());
        host[name.size()] = '\0';
    }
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
    if (host) host[0] = '\0';
    const std::string_view list(m_szProxyServer, ::strnlen(m_szProxyServer, sizeof m_szProxyServer));
    if (list.empty()) {
        if (port) *port = 0;
        return kEmpty;
    }
    if (list.find('=') == std::string_view::npos) return SplitHostPort(list, host, port) ? kSingle : kNoEntry;
    const std::string_view wanted(scheme ? scheme : "");
    std::string_view rest = list;
    for (;;) {
        const auto semi = rest.find(';');
        const std::string_view entry = rest.substr(0, semi);
        if (entry.find(wanted) != std::string_view::npos) {
            const auto eq = entry.find('=');
            const std::string_view value = eq == std::string_view::npos ? std::string_view() : entry.substr(eq + 1);
            return SplitHostPort(value, host, port) ? kFound : kNoEntry;
        }
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
    }
    return kNoEntry;
}

void VqDevice::InitProxyVars() {
    bool fromEnvironment = false;
    {
        std::lock_guard lock(m_proxyLock);
        m_bProxyEnabled = 0;
        m_bProxyIsSocks = 0;
        m_szProxyServer[0] = m_szProxyID[0] = m_szHttpProxyHost[0] = m_szHttpsProxyHost[0] = '\0';
        m_szProxyUserPass[0] = m_szProxyAuth[0] = m_szBrokerIP[0] = '\0';
        m_nHttpProxyPort = m_nHttpsProxyPort = 0;
        m_bProxyCredsNeeded = 0;
        m_pSettings->GetBrokerIP(m_szBrokerIP);

        std::array<char, kListSize> list{};
        if (!GetIEProxySetting(list.data())) return;
        CopyText(m_szProxyServer, list.data());
        m_bProxyEnabled = 1;

        char host[kHostSize] = {};
        int port = 0;
        if (ParseProxySetting("socks", host, &port) == kFound) {
            CopyText(m_szHttpProxyHost, host);
            CopyText(m_szHttpsProxyHost, host);
            m_nHttpProxyPort = m_nHttpsProxyPort = port;
            m_bProxyIsSocks = 1;
        } else if (ParseProxySetting("http", host, &port) < 0) {
            VqLog::GetInstance()->Log("VqDevice::InitProxyVars(): ProxyEnabled but ParseProxySetting returns err; ",
                                      m_szProxyServer, kTraceLevel);
            m_bProxyEnabled = 0;
        } else {
            CopyText(m_szHttpProxyHost, host);
            m_nHttpProxyPort = port;
            if (ParseProxySetting("https", host, &port) >= 0) {
                CopyText(m_szHttpsProxyHost, host);
                m_nHttpsProxyPort = port;
            }
        }
        VqLog::GetInstance()->Log("VqDevice::InitProxyVars() performed", kTraceLevel);
        fromEnvironment = m_bProxyEnabled && ProxyFromEnvironmentInUse();
    }
    // A proxy URL's user:password is the user's own setting for that proxy: use it.
    if (fromEnvironment) {
        ProxyEnvironment env;
        ProxyEnvironment::Read(env);
        if (!env.Credentials().empty()) SetProxyCredentials(env.Credentials().c_str());
    }
}

void VqDevice::SetProxyCredentials(const char* text) {
    if (!text || !*text) return;
    const std::size_t length = ::strnlen(text, kCredsSize);
    char encoded[kCredsSize] = {};
    // Cut credentials would be wrong credentials: keep the previous ones instead.
    if (length >= sizeof m_szProxyUserPass ||
        VqNetUtil::Encode64(reinterpret_cast<const unsigned char*>(text), static_cast<int>(length), encoded,
                            sizeof encoded, nullptr) != 0 ||
        encoded[kCredsSize - 1] != '\0') {
        VqLog::GetInstance()->Log("VqDevice::SetProxyCredentials: credentials too long, not taken", kTraceLevel);
        ::explicit_bzero(encoded, sizeof encoded);
        return;
    }
    {
        std::lock_guard lock(m_proxyLock);
        std::memcpy(m_szProxyUserPass, text, length);
        m_szProxyUserPass[length] = '\0';
        CopyText(m_szProxyAuth, encoded);
    }
    ::explicit_bzero(encoded, sizeof encoded);
}
