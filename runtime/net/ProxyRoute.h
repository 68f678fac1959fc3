#pragma once

#include <cstdint>
#include <string>

// Where one request's connection goes: the destination itself, or the configured HTTP or SOCKS
// proxy with the credentials that belong to that proxy.
struct ProxyRoute {
    bool proxy = false;
    bool socks = false;
    std::string host;
    int port = 0;
    // Base64 credentials; only for an HTTP proxy.
    std::string auth;

    ProxyRoute() = default;
    ProxyRoute(const ProxyRoute&) = delete;
    ProxyRoute& operator=(const ProxyRoute&) = delete;
    ProxyRoute(ProxyRoute&&) = default;
    ~ProxyRoute();
};

// The route of a request to host:port (TLS or plain) in the given ConnectRequest mode, from the
// current device's proxy fields; with the environment's entries, a host that no_proxy names
// goes direct, and each entry's own credentials (or none) go with it.
ProxyRoute ChooseProxyRoute(const char* host, std::uint16_t port, bool tls, int mode);
