#include "runtime/net/ProxyRoute.h"

#include <string.h>

#include <mutex>

#include "platform/WipeMemory.h"
#include "runtime/Flavor.h"
#include "runtime/VqDevice.h"
#include "runtime/net/NoProxy.h"
#include "runtime/net/VqNetUtil.h"

ProxyRoute::~ProxyRoute() { platform::WipeMemory(auth.data(), auth.size()); }

ProxyRoute ChooseProxyRoute(const char* host, std::uint16_t port, bool tls, int mode) {
    ProxyRoute route;
    route.host = host ? host : "";
    route.port = port;
    VqDevice* device = CurrentDevice();
    if (!device || mode != VqNetUtil::kModeNormal) return route;
    std::lock_guard lock(device->ProxyLock());
    if (!device->IsProxyEnabled()) return route;
    const bool perEntry = device->IsProxyPerEntry();
    const char* proxyHost = tls ? device->GetHttpsProxyHost() : device->GetHttpProxyHost();
    // The shared-desktop build sends a TLS request direct when there is no HTTPS proxy entry;
    // with the environment's entries, any scheme without an entry of its own goes direct.
    if (proxyHost[0] == '\0' && ((kFlavor == Flavor::SharedDesktop && tls) || perEntry)) return route;
    if (perEntry && NoProxyMatches(device->GetNoProxy(), route.host)) return route;
    route.proxy = true;
    route.socks = device->IsSocksProxy();
    route.host = proxyHost;
    route.port = tls ? device->GetHttpsProxyPort() : device->GetHttpProxyPort();
    // A SOCKS proxy gets its login in its own negotiation. Entries of their own keep their own
    // credentials: the HTTPS proxy never gets the HTTP proxy's.
    const char* auth = perEntry && tls ? device->GetHttpsProxyAuth() : device->GetProxyAuth();
    if (!route.socks && auth) route.auth = auth;
    return route;
}
