#pragma once
// A loopback peer that a test drives byte by byte, one connection, on its own thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "platform/UniqueFd.h"

namespace testpeer {

constexpr int kWaitMs = 10'000;  // generous: only guards against a hang on a fault

bool WaitReadable(int fd, int ms = kWaitMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

// Reads until the text holds end (or count bytes when end is empty), or the peer closes.
std::string ReadUntil(int fd, const std::string& end, std::size_t count = 0) {
    std::string all;
    char buf[4096];
    while ((end.empty() ? all.size() < count : all.find(end) == std::string::npos) && WaitReadable(fd)) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        all.append(buf, static_cast<std::size_t>(n));
    }
    return all;
}

void SendText(int fd, const std::string& text) {
    [[maybe_unused]] const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// One request to 127.0.0.1:port on a fresh connection; everything the server sent until it closed
// (at most count bytes).
std::string Exchange(int port, const std::string& request, std::size_t count = 1 << 20) {
    platform::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(s.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return "connect failed";
    SendText(s.Get(), request);
    return ReadUntil(s.Get(), "", count);
}

// One connection on a loopback port, handled by script on its own thread.
class ScriptedPeer {
public:
    using Script = std::function<void(int fd, std::string& received)>;
    explicit ScriptedPeer(Script script) : m_listen(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(m_listen.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listen.Get(), 4);
        ::getsockname(m_listen.Get(), reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this, script] {
            if (!WaitReadable(m_listen.Get())) return;
            platform::UniqueFd conn(::accept4(m_listen.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (conn) script(conn.Get(), m_received);
        });
    }
    ~ScriptedPeer() { Join(); }
    std::uint16_t Port() const { return static_cast<std::uint16_t>(m_port); }
    // What the peer received, once its script has ended.
    const std::string& Received() {
        Join();
        return m_received;
    }

private:
    void Join() {
        if (m_thread.joinable()) m_thread.join();
    }
    platform::UniqueFd m_listen;
    int m_port = 0;
    std::string m_received;
    std::thread m_thread;
};

}  // namespace testpeer
