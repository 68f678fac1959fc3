/*
 * Sends an HTTP CONNECT request on an already-connected socket to open a tunnel through a proxy to
 * host:port, reads the proxy's answer head, and records what it learned on the current device. The
 * request lives in a buffer that is wiped on return, and it is refused when the destination name
 * holds blanks or control bytes or the request would not fit the answer buffer. The answer's
 * Server or Via header becomes the device's proxy ID, and its status decides the result and the
 * flags set under the device's proxy lock. A report goes to the broker until the settings mark one
 * as recorded.
 */
#include <string.h>

#include <optional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/WipeMemory.h"
#include "runtime/UserAgent.h"
#include "runtime/VqDevice.h"
#include "runtime/VqLog.h"
#include "runtime/net/ConnectAnswer.h"
#include "runtime/net/ProxyRecordState.h"
#include "runtime/net/ProxyReport.h"
#include "runtime/net/ReceivedLog.h"
#include "runtime/net/RequestDeadline.h"
#include "runtime/net/TunnelIo.h"
#include "runtime/net/VqNetUtil.h"

namespace {
// One size bounds both the outgoing request and the answer read back into the same capacity.
constexpr std::size_t kConnectBufferSize = ConnectAnswer::kCapacity + 1;  // the request, then the answer
constexpr int kErrorLevel = 1;
constexpr int kTraceLevel = 3;
constexpr std::string_view kAuthHeader = "Proxy-Authorization: Basic ";
// Bytes that would let a destination name add lines or words to the request.
bool IsSafeHost(std::string_view host) {
    // An empty name is refused, and so is any byte up to 0x20 (space, tab, line feeds) or DEL, so
    // the name cannot end the request line or add a header.
    if (host.empty()) return false;
    for (unsigned char c : host)
        if (c <= ' ' || c == 0x7f) return false;
    return true;
}

// Holds the request text, which may carry the Base64 credentials, and wipes its bytes on every
// return path.
class WipedRequest {
public:
    std::string text;
    ~WipedRequest() { platform::WipeMemory(text.data(), text.size()); }
};
}  // namespace

bool VqNetUtil::EstablishProxyConnect(const char* host, int port, const char* auth, socket_t s) {
    // Called on its own, the handshake still ends by one deadline.
    RequestDeadline deadline(RequestDeadline::Scope::Step);
    VqLog* log = VqLog::GetInstance();
    VqDevice* device = CurrentDevice();
    // Checked before anything is sent, so a refused name leaves the socket untouched.
    if (!host || !IsSafeHost(host)) {
        log->Log("EstablishProxyConnect(): refused destination name", kErrorLevel);
        return false;
    }
    // An empty auth string counts as no credentials, so no Proxy-Authorization line is written.
    const bool withAuth = auth && *auth;
    const std::string head = std::string("CONNECT ") + host + ":" + std::to_string(port) +
                             " HTTP/1.0\nUser-Agent: " + UserAgentText() + "\nPragma: no-cache\n";
    WipedRequest request;
    request.text = head;
    // Without credentials the head ends at once: a third line feed would travel through the
    // tunnel in front of the caller's first bytes and break a TLS handshake.
    if (withAuth) request.text.append(kAuthHeader).append(auth).append("\n");
    request.text += "\n";
    // Since the buffer size is kCapacity + 1, the check uses >= so that the largest request
    // accepted is exactly kCapacity bytes.
    if (request.text.size() >= kConnectBufferSize) {
        log->Log("EstablishProxyConnect(): request does not fit its buffer", kErrorLevel);
        return false;
    }
    if (!tunnelio::SendAll(s, request.text)) {
        log->Log("ConnectRequest(): error on GET send", kErrorLevel);
        return false;
    }
    // Rebuilt from head rather than from request.text, so the credentials never reach the log;
    // only the header name stays, with "(left out)" in place of its value.
    const std::string logged = head + (withAuth ? std::string(kAuthHeader) + "(left out)\n" : "") + "\n";
    log->Log("EstablishProxyConnect() sent", logged.c_str(), kTraceLevel);
    log->Log("EstablishProxyConnect read", kTraceLevel);

    // The head is read whole when the proxy sends it in pieces; never more than the buffer.
    ConnectAnswer answer;
    // A receive error or a closed connection ends the read early, and the answer keeps whatever
    // bytes had arrived; otherwise the loop runs until Add returns false.
    for (bool more = true; more;) {
        const int n = tunnelio::ReceiveSome(s, answer.Room());
        if (n < 0) {
            log->Log("EstablishProxyConnect(): recv error, nRet", n, kTraceLevel);
            answer.End();
            break;
        }
        if (n == 0) {
            log->Log("EstablishProxyConnect(): recv returns 0, graceful closure", kTraceLevel);
            answer.End();
            break;
        }
        more = answer.Add(static_cast<std::size_t>(n));
    }
    if (answer.Size() > 0) {
        log->Log("EstablishProxyConnect(): nRet: ", static_cast<long long>(answer.Size()), kTraceLevel);
        // The received text is masked and escaped by ReceivedForLog, and that copy is built only
        // when the log level would show it.
        if (log->GetLogLevel() >= kTraceLevel) log->Log("Buffer: ", ReceivedForLog(answer.Text()).c_str(), kTraceLevel);
    }

    // Server is preferred; Via is read only when there is no Server line.
    std::optional<std::string> id = GetHeaderLine(answer.CText(), "Server");
    if (!id) id = GetHeaderLine(answer.CText(), "Via");
    // With no current device the handshake still runs, but nothing is stored on a device.
    if (id && device) {
        std::lock_guard lock(device->ProxyLock());
        device->SetProxyID(id->c_str());
    }

    // An Unknown answer or a grant whose head was cut short leaves known false, and the device's
    // tunnel flag is then set just as for a success.
    bool ok = false;
    bool known = true;
    switch (answer.Read()) {
        case ConnectAnswer::Result::Granted:
            // A head cut short by the proxy is no tunnel.
            ok = answer.Whole();
            known = ok;
            break;
        case ConnectAnswer::Result::CredentialsRequired:
            if (device) {
                std::lock_guard lock(device->ProxyLock());
                device->SetProxyCredsNeeded(true);
            }
            log->Log("!!!>>>EstablishProxyConnect(): Creds needed<<<!!!", kTraceLevel);
            // The raw answer becomes the last status only in the three refusal cases; a grant or
            // an unknown answer leaves it unchanged.
            SetLastStatus(answer.CText());
            break;
        case ConnectAnswer::Result::Forbidden:
            log->Log("======!!!Forbidden Server!!!======>", host, kTraceLevel);
            SetLastStatus(answer.CText());
            break;
        case ConnectAnswer::Result::ProxyError:
            log->Log("======!!!Proxy Error !!!======>", host, kTraceLevel);
            SetLastStatus(answer.CText());
            break;
        case ConnectAnswer::Result::Unknown:
            known = false;
            break;
    }
    if ((ok || !known) && device) {
        std::lock_guard lock(device->ProxyLock());
        device->SetProxyTunnelOK(true);
    }

    // A tunnel returns at once unless the device is unregistered (DeviceSID "None"); every
    // failure, and a success on an unregistered device, goes on to the report.
    if (ok && !proxyrecord::DeviceSIDIsNone()) return true;
    // The report is sent only while "proxyRecorded" is not "1", and it is marked only when
    // RecordHttpProxy fetched the page, so a failed report is tried again on a later handshake.
    if (!proxyrecord::IsRecorded()) {
        std::string proxyID;
        if (device) {
            std::lock_guard lock(device->ProxyLock());
            proxyID = device->GetProxyID();
        }
        // With no proxy ID stored, "http" is reported as the ID.
        if (RecordHttpProxy("util estbProxy", proxyID.empty() ? "http" : proxyID.c_str(), answer.CText(), false))
            proxyrecord::MarkRecorded();
    }
    return ok;
}
