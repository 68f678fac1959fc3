#pragma once

#include <array>
#include <cstddef>
#include <string>

// The Linux proxy convention (http_proxy, https_proxy, all_proxy, no_proxy and their upper-case
// forms) turned into the browser's per-scheme list form "http=a:80;https=b:443;socks=s:1080".
// Each entry keeps the credentials of the URL it came from, and only those.
class ProxyEnvironment {
public:
    enum class Scheme { Http, Https, Socks };

    // Port of a proxy URL that names none (as curl does).
    static constexpr int kDefaultPort = 1080;
    static constexpr std::size_t kMaxHostLength = 127;

    ProxyEnvironment() = default;
    ~ProxyEnvironment();
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

    // From the process environment; the lower-case name wins over the upper-case one.
    static void Read(ProxyEnvironment& out);
    // From given values (null or empty for an unset variable).
    static void FromValues(const char* http, const char* https, const char* all, ProxyEnvironment& out,
                           const char* noProxy = nullptr);

    // The list form, empty when no usable proxy is named.
    const std::string& List() const { return m_list; }
    // user:password (percent-decoded) from the URL of that scheme's entry, empty when its URL
    // carries none or there is no such entry; never logged.
    const std::string& Credentials(Scheme scheme) const { return m_credentials[Index(scheme)]; }
    // The no_proxy value as given (see NoProxyMatches).
    const std::string& NoProxy() const { return m_noProxy; }
    // Set by ReadProxySetting when this reading, not the browser's key, named the proxy.
    bool InUse() const { return m_inUse; }
    void SetInUse(bool flag) { m_inUse = flag; }

private:
    static constexpr std::size_t Index(Scheme scheme) { return static_cast<std::size_t>(scheme); }

    std::string m_list;
    std::array<std::string, 3> m_credentials;
    std::string m_noProxy;
    bool m_inUse = false;
};

// The browser's proxy setting as GetIEProxySetting reads it (true when a proxy is enabled, the
// list copied into out, 1024 bytes); when the browser's key is absent, env holds the reading of
// the variables that gave the list, with env.InUse() set.
bool ReadProxySetting(char* out, ProxyEnvironment& env);
