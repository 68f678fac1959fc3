#pragma once
// A loopback peer that a test drives byte by byte, one connection, on its own thread.
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/Sockets.h"

namespace testpeer {

constexpr int kWaitMs = 10'000;  // generous: only guards against a hang on a fault

inline bool WaitReadable(socket_t fd, int ms = kWaitMs) {
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    return platform::sockets::Poll(&p, 1, ms) == 1;
}

// Reads until the text holds end (or count bytes when end is empty), or the peer closes.
inline std::string ReadUntil(socket_t fd, const std::string& end, std::size_t count = 0) {
    std::string all;
    char buf[4096];
    while ((end.empty() ? all.size() < count : all.find(end) == std::string::npos) && WaitReadable(fd)) {
        const long n = platform::sockets::Receive(fd, buf, sizeof buf, false);
        if (n <= 0) break;
        all.append(buf, static_cast<std::size_t>(n));
    }
    return all;
}

inline void SendText(socket_t fd, const std::string& text) {
    [[maybe_unused]] const long n = platform::sockets::Send(fd, text.data(), text.size(), false);
}

// A loopback address with the given port (0: any).
inline sockaddr_in Loopback(std::uint16_t port = 0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A socket listening on a free loopback port, and that port.
inline platform::sockets::OwnedSocket ListenOnLoopback(int backlog, int& port) {
    platform::sockets::OwnedSocket s(platform::sockets::OpenStream());
    sockaddr_in a = Loopback();
    socklen_t len = sizeof a;
    platform::sockets::Bind(s.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    platform::sockets::Listen(s.Get(), backlog);
    ::getsockname(s.Get(), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return s;
}

// One request to 127.0.0.1:port on a fresh connection; everything the server sent until it closed
// (at most count bytes).
inline std::string Exchange(int port, const std::string& request, std::size_t count = 1 << 20) {
    platform::sockets::OwnedSocket s(platform::sockets::OpenStream());
    const sockaddr_in a = Loopback(static_cast<std::uint16_t>(port));
    if (!platform::sockets::Connect(s.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof a)) return "connect failed";
    SendText(s.Get(), request);
    return ReadUntil(s.Get(), "", count);
}

// One connection on a loopback port, handled by script on its own thread.
class ScriptedPeer {
public:
    using Script = std::function<void(socket_t fd, std::string& received)>;
    explicit ScriptedPeer(Script script) : m_listen(ListenOnLoopback(4, m_port)) {
        m_thread = std::thread([this, script] {
            if (!WaitReadable(m_listen.Get())) return;
            platform::sockets::OwnedSocket conn(platform::sockets::Accept(m_listen.Get()));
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
    int m_port = 0;
    platform::sockets::OwnedSocket m_listen;
    std::string m_received;
    std::thread m_thread;
};

}  // namespace testpeer
