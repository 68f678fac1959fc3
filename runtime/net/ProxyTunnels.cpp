// Placeholder until the proxy tunnels land.
#include <cstring>

#include "runtime/VqDevice.h"
#include "runtime/net/ProxyReport.h"
#include "runtime/net/VqNetUtil.h"

// Each of these returns its failure value: false, -1 or -2.
bool VqNetUtil::EstablishProxyConnect(const char*, int, const char*, socket_t) { return false; }
bool VqNetUtil::EstablishSocksConnect(const char*, int, socket_t) { return false; }
int VqNetUtil::SendRecvBuffer(socket_t, char*, int, int) { return -1; }
int VqNetUtil::Encode64(const unsigned char*, int, char*, int, int*) { return -2; }
void VqDevice::SetProxyCredentials(const char*) {}
// The port, when one is given, is set to 0 before -1 is returned.
int VqDevice::ParseProxySetting(const char*, char*, int* port) {
    if (port) *port = 0;
    return -1;
}
// Returns the text unchanged, with no escaping.
std::string UrlEscape(std::string_view text) { return std::string(text); }
bool RecordHttpProxy(const char*, const char*, const char*, bool) { return false; }
// Always false, so no browser proxy setting is ever reported.
bool GetIEProxySetting(char*) { return false; }
