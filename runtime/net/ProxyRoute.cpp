#include "runtime/net/ProxyRoute.h"

#include <string.h>

#include <mutex>

#include "runtime/Flavor.h"
#include "runtime/VqDevice.h"
#include "runtime/net/VqNetUtil.h"

ProxyRoute::~ProxyRoute() { ::explicit_bzero(auth.data(), auth.size()); }

ProxyRoute ChooseProxyRoute(const char* host, std::uint16_t port, bool tls, int mode) {
    ProxyRoute route;
    route.host = host ? host : "";
    route.port = port;
    VqDevice* device = CurrentDevice();
    if (!device || mode != VqNetUtil::kModeNormal) return route;
    std::lock_guard lock(device->ProxyLock());
    if (!device->IsProxyEnabled()) return route;
    // The shared-desktop build sends a TLS request direct when there is no HTTPS proxy entry.
    if (kFlavor == Flavor::SharedDesktop && tls && device->GetHttpsProxyHost()[0] == '\0') return route;
    route.proxy = true;
    route.socks = device->IsSocksProxy();
    route.host = tls ? device->GetHttpsProxyHost() : device->GetHttpProxyHost();
    route.port = tls ? device->GetHttpsProxyPort() : device->GetHttpProxyPort();
    if (!route.socks && device->GetProxyAuth()) route.auth = device->GetProxyAuth();
    return route;
}
