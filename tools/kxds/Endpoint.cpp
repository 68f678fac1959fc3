/*
 * Turns IPv4 "ADDR:PORT" text into a sockaddr_in, opens non-blocking TCP connections within a time
 * limit, and opens listening sockets whose bound address is written back to the caller. FreePort
 * relies on that write-back with a throwaway listener.
 */
#include "tools/kxds/Endpoint.h"

#include <cerrno>
#include <charconv>
#include <string>

namespace kxds {

namespace {

constexpr int kListenBacklog = 8;

namespace sockets = platform::sockets;

}  // namespace

std::optional<sockaddr_in> ParseEndpoint(std::string_view text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string host(text.substr(0, colon));
    const std::string_view portText = text.substr(colon + 1);
    unsigned port = 0;
    const auto [last, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Rejected: an empty or non-numeric port, trailing text such as "5901x", ports above 65535
    // such as 70000, a failed sockets::Start, and a host that inet_pton cannot read; port 0
    // passes.
    if (ec != std::errc() || last != portText.data() + portText.size() || port > 65535 || !sockets::Start() ||
        ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
        return std::nullopt;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
}

sockets::OwnedSocket ConnectTo(const sockaddr_in& target, std::chrono::milliseconds limit) {
    sockets::OwnedSocket s(sockets::OpenStream());
    if (!s || !sockets::SetNonBlocking(s.Get(), true)) return {};
    // A connect that completes at once returns directly; on EINPROGRESS it waits up to limit for
    // writability, then PendingError tells success from refusal. The returned socket stays
    // non-blocking.
    if (!sockets::Connect(s.Get(), reinterpret_cast<const sockaddr*>(&target), sizeof target)) {
        if (errno != EINPROGRESS) return {};
        pollfd p{s.Get(), POLLOUT, 0};
        if (sockets::Poll(&p, 1, static_cast<int>(limit.count())) <= 0) return {};
        if (sockets::PendingError(s.Get()) != 0) return {};
    }
    return s;
}

sockets::OwnedSocket ListenAt(sockaddr_in& address) {
    sockets::OwnedSocket listener(sockets::OpenStream());
    if (!listener) return {};
    sockets::ReuseListeningPort(listener.Get());
    socklen_t length = sizeof address;
    // getsockname fills in the port the system chose, so port 0 comes back as the real one.
    if (!sockets::Bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ||
        !sockets::Listen(listener.Get(), kListenBacklog) ||
        ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    return listener;
}

int FreePort(std::uint32_t address) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(address);
    // The probe listener closes on return, so the port is known to be free only at the moment of
    // this call.
    const sockets::OwnedSocket probe = ListenAt(at);
    return probe ? ntohs(at.sin_port) : 0;
}

}  // namespace kxds
