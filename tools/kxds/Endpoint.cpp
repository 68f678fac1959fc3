#include "tools/kxds/Endpoint.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "platform/UniqueFd.h"

namespace kxds {

namespace {

constexpr int kListenBacklog = 8;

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
    if (ec != std::errc() || last != portText.data() + portText.size() || port > 65535 ||
        ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
        return std::nullopt;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
}

platform::UniqueFd ConnectTo(const sockaddr_in& target, std::chrono::milliseconds limit) {
    platform::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s) return {};
    if (::connect(s.Get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        if (errno != EINPROGRESS) return {};
        pollfd p{s.Get(), POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return {};
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(s.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return {};
    }
    return s;
}

platform::UniqueFd ConnectToLocal(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path) return {};
    text.copy(address.sun_path, text.size());
    // Non-blocking: a server whose backlog is full counts as not answering.
    platform::UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s || ::connect(s.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    return s;
}

platform::UniqueFd ListenAt(sockaddr_in& address) {
    platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) return {};
    const int one = 1;
    ::setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t length = sizeof address;
    if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.Get(), kListenBacklog) != 0 ||
        ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    return listener;
}

int FreePort(std::uint32_t address) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(address);
    const platform::UniqueFd probe = ListenAt(at);
    return probe ? ntohs(at.sin_port) : 0;
}

}  // namespace kxds
