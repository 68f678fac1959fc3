/*
 * Runs a SOCKS 5 client negotiation on a socket already connected to the proxy, so that s then
 * carries a tunnel to host:port. One wiped buffer holds each message in turn. Exchange sends it
 * and overwrites it with the reply, and SocksReply judges only the bytes received. The method
 * offer is followed, when the server picks it, by a username/password login and then by a CONNECT
 * to the IPv4 address resolved here. Outcomes go to the device's proxy flags, under its lock, and
 * to RecordHttpProxy.
 */
#include <string.h>

#include <array>
#include <cstring>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "platform/WipeMemory.h"
#include "platform/Sockets.h"
#include "runtime/VqDevice.h"
#include "runtime/VqLog.h"
#include "runtime/net/ProxyRecordState.h"
#include "runtime/net/ProxyReport.h"
#include "runtime/net/SocksReply.h"
#include "runtime/net/RequestDeadline.h"
#include "runtime/net/TunnelIo.h"
#include "runtime/net/VqNetUtil.h"

namespace {
constexpr std::size_t kMessageSize = 1024;
constexpr std::size_t kMethodOfferSize = 3;
// Version, command, reserved, address type, four address bytes and two port bytes.
constexpr std::size_t kConnectRequestSize = 10;
constexpr std::size_t kReplyCodeSize = 2;  // version and reply code
constexpr std::size_t kMaxFieldLength = 255;  // one length byte per user name and password
constexpr int kErrorLevel = 1;
constexpr int kTraceLevel = 3;
constexpr const char* kCredsNeeded = "creds needed";

// Clears the credentials copied out of the device once the negotiation is over.
class WipedText {
public:
    std::string text;
    ~WipedText() { platform::WipeMemory(text.data(), text.size()); }
};

class WipedBuffer {
public:
    std::array<char, kMessageSize> bytes{};
    ~WipedBuffer() { platform::WipeMemory(bytes.data(), bytes.size()); }
    // A view of only the first count bytes, so a parser never reads what is left of the sent
    // request in the same buffer.
    std::span<const std::uint8_t> Received(std::size_t count) const {
        return {reinterpret_cast<const std::uint8_t*>(bytes.data()), count};
    }
};

// A dotted literal is taken as is; any other name is looked up for IPv4 stream addresses and the
// first result is used.
bool ResolveIPv4(const char* host, in_addr& out) {
    platform::sockets::Start();
    if (::inet_pton(AF_INET, host, &out) == 1) return true;
    VqLog::GetInstance()->Log("in inaddr_none", kTraceLevel);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host, nullptr, &hints, &found);
    if (rc != 0 || !found) {
        VqLog::GetInstance()->Log("gethostbyname error: ", rc, kErrorLevel);
        return false;
    }
    out = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
}

// One exchange: send, then keep receiving until `want` bytes are in or the peer stops.
int Exchange(VqNetUtil& net, socket_t s, WipedBuffer& buf, std::size_t length, std::size_t want,
             std::size_t size = kMessageSize) {
    // The reply overwrites the request in the same buffer; a failed send or receive gives 0 bytes,
    // which the parsers read as a short reply.
    const int n = net.SendRecvBuffer(s, buf.bytes.data(), static_cast<int>(length), static_cast<int>(size));
    if (n < 0) return 0;
    return static_cast<int>(tunnelio::ReceiveUpTo(s, buf.bytes, static_cast<std::size_t>(n), want));
}

bool Credentials(VqDevice* device, WipedText& out) {
    if (!device) return false;
    std::lock_guard lock(device->ProxyLock());
    // The user:password text is copied out under the device's proxy lock; an absent or empty text
    // counts as no credentials.
    if (const char* userPass = device->GetProxyUserPass()) out.text = userPass;
    return !out.text.empty();
}

bool CredsNeeded(VqDevice* device) {
    if (!device) return false;
    std::lock_guard lock(device->ProxyLock());
    return device->IsProxyCredsNeeded();
}
}  // namespace

bool VqNetUtil::EstablishSocksConnect(const char* host, int port, socket_t s) {
    // Called on its own, the handshake still ends by one deadline.
    RequestDeadline deadline(RequestDeadline::Scope::Step);
    VqLog* log = VqLog::GetInstance();
    VqDevice* device = CurrentDevice();
    in_addr destination{};
    if (!host || !ResolveIPv4(host, destination)) return false;

    WipedText userPass;
    const bool haveCreds = Credentials(device, userPass);
    WipedBuffer buf;
    buf.bytes[0] = SocksReply::kVersion;
    buf.bytes[1] = 1;
    buf.bytes[2] = static_cast<char>(haveCreds ? SocksReply::kMethodUserPass : SocksReply::kMethodNone);
    int got = Exchange(*this, s, buf, kMethodOfferSize, SocksReply::kMethodReplySize);
    switch (SocksReply::ReadMethod(buf.Received(got))) {
        case SocksReply::Method::UserPass: {
            const auto colon = userPass.text.find(':');
            // The server can pick username/password even when only no authentication was offered;
            // without credentials, or with no colon in them, the negotiation stops.
            if (!haveCreds || colon == std::string::npos) {
                log->Log("EstablishSocksConnect: Creds null", kTraceLevel);
                return false;
            }
            // For "bob:pw" the colon is at 3, so the user name has 3 bytes and the password 2, and
            // the login message is 1+1+3+1+2 = 8 bytes.
            const std::size_t userLength = colon;
            const std::size_t passLength = userPass.text.size() - colon - 1;
            if (userLength > kMaxFieldLength || passLength > kMaxFieldLength ||
                3 + userLength + passLength > kMessageSize) {
                log->Log("EstablishSocksConnect: Creds too long", kTraceLevel);
                return false;
            }
            std::size_t at = 0;
            buf.bytes[at++] = static_cast<char>(SocksReply::kAuthVersion);
            buf.bytes[at++] = static_cast<char>(userLength);
            userPass.text.copy(buf.bytes.data() + at, userLength, 0);
            at += userLength;
            buf.bytes[at++] = static_cast<char>(passLength);
            userPass.text.copy(buf.bytes.data() + at, passLength, colon + 1);
            at += passLength;
            got = Exchange(*this, s, buf, at, SocksReply::kAuthReplySize);
            if (static_cast<std::size_t>(got) < SocksReply::kAuthReplySize) {
                log->Log("EstablishSocksConnect: no reply to username/password", kTraceLevel);
                return false;
            }
            if (!SocksReply::AuthAccepted(buf.Received(got))) {
                // A refused login ends the negotiation: no CONNECT follows it.
                log->Log("EstablishSocksConnect: username/password refused", kTraceLevel);
                if (device) {
                    std::lock_guard lock(device->ProxyLock());
                    device->SetProxyCredsNeeded(true);
                }
                RecordHttpProxy("util estbSocks", "socks", kCredsNeeded, true);
                return false;
            }
            log->Log("EstablishSocksConnect: authed username/password", kTraceLevel);
            break;
        }
        case SocksReply::Method::None:
            break;
        case SocksReply::Method::Refused:
        case SocksReply::Method::Short:
            log->Log("EstablishSocksConnect got nak from proxy on connect: ",
                     got > 0 ? static_cast<int>(static_cast<signed char>(buf.bytes[0])) : -1, kTraceLevel);
            return false;
    }

    // CONNECT layout: version, command, reserved 0, IPv4 type, the four address bytes already in
    // network order, then the port through htons, so port 1080 becomes bytes 0x04 0x38.
    std::size_t at = 0;
    buf.bytes[at++] = SocksReply::kVersion;
    buf.bytes[at++] = 1;  // CONNECT
    buf.bytes[at++] = 0;
    buf.bytes[at++] = SocksReply::kAddrIPv4;
    std::memcpy(buf.bytes.data() + at, &destination.s_addr, sizeof destination.s_addr);
    at += sizeof destination.s_addr;
    const auto netPort = htons(static_cast<std::uint16_t>(port));
    std::memcpy(buf.bytes.data() + at, &netPort, sizeof netPort);
    at += sizeof netPort;
    static_assert(kConnectRequestSize == 10);
    // Never more than the reply's head at first: bytes after the reply belong to the tunnel.
    got = Exchange(*this, s, buf, at, kReplyCodeSize, SocksReply::kConnectHeadSize);
    // A grant is read whole, so no part of it is left in front of the tunnelled answer; a
    // refusal is not waited for further.
    if (SocksReply::ReadConnect(buf.Received(got)) != SocksReply::Connect::Refused) {
        // Receives until the size computed from what has arrived is in. An IPv4 grant needs 10
        // bytes in all; a name grant first needs 5, then 4+1+length+2 once its length byte is in.
        // A round that brings nothing ends the loop, and an unknown address type gives 0, which
        // ends it at once.
        std::size_t whole = SocksReply::ConnectReplySize(buf.Received(got));
        while (whole > static_cast<std::size_t>(got)) {
            const std::size_t before = static_cast<std::size_t>(got);
            got = static_cast<int>(tunnelio::ReceiveUpTo(s, buf.bytes, before, whole));
            if (static_cast<std::size_t>(got) == before) break;
            whole = SocksReply::ConnectReplySize(buf.Received(got));
        }
    }
    const auto reply = buf.Received(got);

    // Granted only when the whole reply arrived with code 0; a grant cut short takes the failure
    // path below.
    if (SocksReply::ReadConnect(reply) == SocksReply::Connect::Granted) {
        log->Log("EstablishSocksConnect(): ack", kTraceLevel);
        if (device) {
            std::lock_guard lock(device->ProxyLock());
            device->SetProxyTunnelOK(true);
        }
        // The proxy is recorded once through this shared state, and the mark is set only when
        // RecordHttpProxy reports success.
        if (!proxyrecord::IsRecorded() && proxyrecord::DeviceSIDIsNone()) {
            if (RecordHttpProxy("util estbSocks 2", "socks", CredsNeeded(device) ? kCredsNeeded : "OK", true))
                proxyrecord::MarkRecorded();
        }
        return true;
    }

    log->Log("!!!>>>EstablishSocksConnect(): nak<<<!!!", kTraceLevel);
    // The second byte is the server's reply code; code 2 also marks the device as needing
    // credentials for later requests.
    if (reply.size() >= 2) {
        switch (reply[1]) {
            case 1:
                log->Log("\tGSSAPI auth required", kTraceLevel);
                break;
            case 2:
                log->Log("\tUsernamePassword auth required", kTraceLevel);
                if (device) {
                    std::lock_guard lock(device->ProxyLock());
                    device->SetProxyCredsNeeded(true);
                }
                break;
            default:
                log->Log("\auth required response", static_cast<int>(reply[1]), kTraceLevel);
                break;
        }
    } else {
        log->Log("EstablishSocksConnect(): reply missing or short, bytes: ", got, kTraceLevel);
    }
    // Only bytes that arrived are reported, never the request that is still in the buffer.
    const std::string replyText(buf.bytes.data(), ::strnlen(buf.bytes.data(), reply.size()));
    // The creds-needed note replaces the reply text whenever the device's flag is set, including
    // when it was set just above.
    RecordHttpProxy("util estbSocks", "socks", CredsNeeded(device) ? kCredsNeeded : replyText.c_str(), true);
    return false;
}
