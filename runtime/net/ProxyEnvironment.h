#pragma once

#include <string>

// The Linux proxy convention (http_proxy, https_proxy, all_proxy and their upper-case forms)
// turned into the browser's per-scheme list form "http=a:80;https=b:443;socks=s:1080".
class ProxyEnvironment {
public:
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
    static void FromValues(const char* http, const char* https, const char* all, ProxyEnvironment& out);

    // The list form, empty when no usable proxy is named.
    const std::string& List() const { return m_list; }
    // user:password (percent-decoded) from the URL of the entry that is used; never logged.
    const std::string& Credentials() const { return m_credentials; }

private:
    std::string m_list;
    std::string m_credentials;
};
