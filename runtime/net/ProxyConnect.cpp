#include <string.h>

#include <algorithm>
#include <array>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>

#include "runtime/UserAgent.h"
#include "runtime/VqDevice.h"
#include "runtime/VqLog.h"
#include "runtime/net/ProxyRecordState.h"
#include "runtime/net/ProxyReport.h"
#include "runtime/net/TunnelIo.h"
#include "runtime/net/VqNetUtil.h"

namespace {
constexpr std::size_t kConnectBufferSize = 1024;  // request, then at most 1023 bytes of answer
constexpr int kErrorLevel = 1;
constexpr int kTraceLevel = 3;
constexpr std::string_view kAuthHeader = "Proxy-Authorization: Basic ";
constexpr const char* kSuccess[] = {"HTTP/1.0 200", "HTTP/1.1 200", "HTTP/1.0  200", "HTTP/1.1  200"};

bool Contains(std::string_view text, std::string_view a, std::string_view b) {
    return text.find(a) != std::string_view::npos || text.find(b) != std::string_view::npos;
}

// Bytes that would let a destination name add lines or words to the request.
bool IsSafeHost(std::string_view host) {
    if (host.empty()) return false;
    for (unsigned char c : host)
        if (c <= ' ' || c == 0x7f) return false;
    return true;
}

// A proxy's answer head is complete once its empty line is in.
bool HeadComplete(std::string_view answer) {
    return answer.find("\r\n\r\n") != std::string_view::npos || answer.find("\n\n") != std::string_view::npos;
}

class WipedRequest {
public:
    std::string text;
    ~WipedRequest() { ::explicit_bzero(text.data(), text.size()); }
};
}  // namespace

bool VqNetUtil::EstablishProxyConnect(const char* host, int port, const char* auth, socket_t s) {
    VqLog* log = VqLog::GetInstance();
    VqDevice* device = CurrentDevice();
    if (!host || !IsSafeHost(host)) {
        log->Log("EstablishProxyConnect(): refused destination name", kErrorLevel);
        return false;
    }
    const bool withAuth = auth && *auth;
    const std::string head = std::string("CONNECT ") + host + ":" + std::to_string(port) +
                             " HTTP/1.0\nUser-Agent: " + UserAgentText() + "\nPragma: no-cache\n";
    WipedRequest request;
    request.text = head;
    // Without credentials the head ends at once: a third line feed would travel through the
    // tunnel in front of the caller's first bytes and break a TLS handshake.
    if (withAuth) request.text.append(kAuthHeader).append(auth).append("\n");
    request.text += "\n";
    if (request.text.size() >= kConnectBufferSize) {
        log->Log("EstablishProxyConnect(): request does not fit its buffer", kErrorLevel);
        return false;
    }
    if (!tunnelio::SendAll(s, request.text)) {
        log->Log("ConnectRequest(): error on GET send", kErrorLevel);
        return false;
    }
    const std::string logged = head + (withAuth ? std::string(kAuthHeader) + "(left out)\n" : "") + "\n";
    log->Log("EstablishProxyConnect() sent", logged.c_str(), kTraceLevel);
    log->Log("EstablishProxyConnect read", kTraceLevel);

    // The head is read whole when the proxy sends it in pieces; never more than the buffer.
    std::array<char, kConnectBufferSize> buffer{};
    std::size_t got = 0;
    bool ended = false;
    while (got < kConnectBufferSize - 1) {
        const int n = tunnelio::ReceiveSome(s, std::span<char>(buffer).subspan(got, kConnectBufferSize - 1 - got));
        if (n < 0) {
            log->Log("EstablishProxyConnect(): recv error, nRet", n, kTraceLevel);
            ended = true;
            break;
        }
        if (n == 0) {
            log->Log("EstablishProxyConnect(): recv returns 0, graceful closure", kTraceLevel);
            ended = true;
            break;
        }
        got += static_cast<std::size_t>(n);
        buffer[got] = '\0';
        if (HeadComplete(std::string_view(buffer.data(), ::strnlen(buffer.data(), got)))) break;
    }
    buffer[got] = '\0';
    if (got > 0) {
        log->Log("EstablishProxyConnect(): nRet: ", static_cast<long long>(got), kTraceLevel);
        log->Log("Buffer: ", buffer.data(), kTraceLevel);
    }
    const std::string_view answer(buffer.data(), ::strnlen(buffer.data(), got));
    const bool whole = got == kConnectBufferSize - 1 || (got > 0 && !ended) || HeadComplete(answer);

    std::optional<std::string> id = GetHeaderLine(buffer.data(), "Server");
    if (!id) id = GetHeaderLine(buffer.data(), "Via");
    if (id && device) {
        std::lock_guard lock(device->ProxyLock());
        device->SetProxyID(id->c_str());
    }

    bool ok = false;
    bool known = true;
    if (std::any_of(std::begin(kSuccess), std::end(kSuccess),
                    [&](const char* t) { return answer.find(t) != std::string_view::npos; })) {
        // A head cut short by the proxy is no tunnel.
        ok = whole;
        known = whole;
    } else if (Contains(answer, "HTTP/1.0 407", "HTTP/1.1 407")) {
        if (device) {
            std::lock_guard lock(device->ProxyLock());
            device->SetProxyCredsNeeded(true);
        }
        log->Log("!!!>>>EstablishProxyConnect(): Creds needed<<<!!!", kTraceLevel);
        SetLastStatus(buffer.data());
    } else if (Contains(answer, "HTTP/1.0 403", "HTTP/1.1 403")) {
        log->Log("======!!!Forbidden Server!!!======>", host, kTraceLevel);
        SetLastStatus(buffer.data());
    } else if (Contains(answer, "HTTP/1.0 502", "HTTP/1.1 502")) {
        log->Log("======!!!Proxy Error !!!======>", host, kTraceLevel);
        SetLastStatus(buffer.data());
    } else {
        known = false;
    }
    if ((ok || !known) && device) {
        std::lock_guard lock(device->ProxyLock());
        device->SetProxyTunnelOK(true);
    }

    if (ok && !proxyrecord::DeviceSIDIsNone()) return true;
    if (!proxyrecord::IsRecorded()) {
        std::string proxyID;
        if (device) {
            std::lock_guard lock(device->ProxyLock());
            proxyID = device->GetProxyID();
        }
        if (RecordHttpProxy("util estbProxy", proxyID.empty() ? "http" : proxyID.c_str(), buffer.data(), false))
            proxyrecord::MarkRecorded();
    }
    return ok;
}
