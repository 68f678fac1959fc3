#pragma once

// A relay client as the benchmarks need it: blocking sockets from a chosen loopback address, the
// host and join lines, the relay's accept answer read byte-exact, and a broker desk that admits
// hosts and viewers (users, desktops, viewer grants) on a real pyrn-broker. Every wait has a
// deadline.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UniqueFd.h"
#include "tests/peer/BrokerPeer.h"

namespace relayclient {

using Clock = std::chrono::steady_clock;
using platform::UniqueFd;

inline constexpr const char* kRealSource = "127.0.0.1";     // the pair that must get through
inline constexpr const char* kHostileSource = "127.0.0.2";  // every other client of a hostile run
inline constexpr std::size_t kMaxAnswerHead = 4096;

// A process's resident memory in KiB, or -1.
inline long VmRssKib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return -1;
}

inline sockaddr_in Address(const char* ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// A connection to 127.0.0.1:port from source (bound before connecting); non-blocking when asked.
inline UniqueFd Connect(int port, const char* source = kRealSource, bool nonBlocking = false) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0));
    if (!fd) return {};
    const sockaddr_in from = Address(source, 0);
    const sockaddr_in to = Address("127.0.0.1", port);
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) return {};
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) return {};
    return fd;
}

// Waits for events on one descriptor until deadline.
inline bool WaitFor(int fd, short events, Clock::time_point deadline) {
    pollfd p{fd, events, 0};
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

inline bool SendAll(int fd, std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        if (!WaitFor(fd, POLLOUT, deadline)) return false;
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The relay's answer, head and Content-Length body, read byte-exact so no stream byte is
// taken; true when it accepts.
inline bool ReadAccept(int fd, Clock::time_point deadline) {
    std::string text;
    char c = 0;
    while (text.find("\r\n\r\n") == std::string::npos) {
        if (text.size() > kMaxAnswerHead || !WaitFor(fd, POLLIN, deadline) || ::recv(fd, &c, 1, 0) != 1) return false;
        text.push_back(c);
    }
    const auto at = text.find("Content-Length: ");
    const std::size_t length = at == std::string::npos ? 0 : std::strtoul(text.c_str() + at + 16, nullptr, 10);
    std::string body;
    while (body.size() < length && body.size() <= kMaxAnswerHead) {
        if (!WaitFor(fd, POLLIN, deadline) || ::recv(fd, &c, 1, 0) != 1) return false;
        body.push_back(c);
    }
    return text.starts_with("HTTP/1.0 200") && body == "200";
}

// The client's request form: the line ends inside the path, then one more line end.
inline std::string Request(const std::string& query) {
    return "GET /kXDsProxy?" + query + "\n HTTP/1.0\nUser-Agent: Tembrix/1.0\n\n\n";
}

// Who hosts or joins one desktop, as the relay lines carry it.
struct Seat {
    std::string desktop;  // shared-desktop sid
    std::string hostSid, hostTok, viewerSid;
    std::string HostLine() const {
        return Request("operation=host&shareddesktopSID=" + desktop + "&userSID=" + hostSid + "&threshold=3&tok=" + hostTok);
    }
    std::string JoinLine() const {
        return Request("operation=join&userSID=" + viewerSid + "&shareddesktopSID=" + desktop);
    }
};

// One host and viewer pair through the relay: the host's line and accept, then the viewer's.
struct Pair {
    UniqueFd host, viewer;
};
inline bool Join(int port, const Seat& seat, const char* source, Clock::time_point deadline, Pair& out) {
    out.host = Connect(port, source);
    if (!out.host || !SendAll(out.host.Get(), seat.HostLine(), deadline) || !ReadAccept(out.host.Get(), deadline))
        return false;
    out.viewer = Connect(port, source);
    return out.viewer && SendAll(out.viewer.Get(), seat.JoinLine(), deadline) && ReadAccept(out.viewer.Get(), deadline);
}

// A real pyrn-broker with host users (one desktop each) and one viewer user, all logged in.
class BrokerDesk {
public:
    // hosts: how many host users (so desktops at once).
    bool Start(int hosts) {
        m_dir = std::make_unique<peers::TempDir>("vqrelaydesk-");
        if (!m_dir->Valid()) return false;
        // In a file, not on the command line: ps shows no password.
        const auto users = m_dir->Path() / "users";
        std::string text = "viewer:" + Password("viewer") + "\n";
        for (int i = 0; i < hosts; ++i) text += HostName(i) + ":" + Password(HostName(i)) + "\n";
        if (!peers::WriteText(users, text)) return false;
        m_broker = peers::Broker::Start(peers::BrokerSetup().NoStore().Extra(
            {"--users", users.string(), "--share-limit", std::to_string(hosts + 1)}));
        if (!m_broker) return false;
        m_viewerSid = Login("viewer");
        m_hostSids.clear();
        for (int i = 0; i < hosts; ++i) m_hostSids.push_back(Login(HostName(i)));
        if (m_viewerSid.empty()) return false;
        for (const auto& sid : m_hostSids)
            if (sid.empty()) return false;
        return true;
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_broker->Port()); }
    pid_t Pid() const { return m_broker ? m_broker->Pid() : -1; }
    int Hosts() const { return static_cast<int>(m_hostSids.size()); }

    // A fresh desktop of host i and the viewer's grant for it; an empty desktop on failure.
    Seat Open(int i) {
        Seat seat;
        const std::string name = HostName(i);
        const std::string started = m_broker->PageBody("SharedDesktopStart.jsp?userSID=" + m_hostSids[static_cast<std::size_t>(i)] +
                                                       "&shareddesktopname=Bench&port=0");
        const std::string granted = m_broker->PageBody("SharedDesktopHostRequest.jsp?userSID=" + m_viewerSid + "&alias=" + name);
        const std::string sid = Value(started, "shareddesktopsid");
        if (sid.empty() || Value(granted, "shareddesktopsid") != sid) return seat;
        seat.desktop = sid;
        seat.hostSid = m_hostSids[static_cast<std::size_t>(i)];
        seat.hostTok = Password(name);
        seat.viewerSid = m_viewerSid;
        return seat;
    }

private:
    static std::string HostName(int i) { return "host" + std::to_string(i); }
    // Bench users only, on a broker of this run.
    static std::string Password(const std::string& user) { return user + "-Pw1"; }
    // A detail's value in a broker answer ("" without it).
    static std::string Value(const std::string& answer, const std::string& key) {
        const auto at = answer.find(key + "=");
        if (at == std::string::npos) return {};
        const auto from = at + key.size() + 1;
        return answer.substr(from, answer.find_first_of("&\r\n", from) - from);
    }
    std::string Login(const std::string& user) {
        return Value(m_broker->PageBody("Login.jsp?username=" + user + "&password=" + Password(user)), "userSID");
    }

    std::unique_ptr<peers::TempDir> m_dir;
    std::unique_ptr<peers::Broker> m_broker;
    std::string m_viewerSid;
    std::vector<std::string> m_hostSids;
};

}  // namespace relayclient
