/*
 * Sits between a viewer and the desktop's VNC server and lets a viewer through only if it knows
 * the session code. Open speaks the server's side of RFB to the viewer, from the version greeting
 * through VNC authentication against m_code. On a right answer it connects to the local server
 * and, as a password-less 3.8 viewer, takes that server through its security result too. Both
 * connections then stand at the same point of the protocol and are handed on in the returned link.
 * Admit counts wrong answers under a lock shared by every Open running at the same time, and
 * refuses everyone during a pause.
 */
#include "sharing/kxdsshare/ViewerGate.h"

#include <arpa/inet.h>
#include <openssl/rand.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "platform/UniqueFd.h"
#include "platform/WipeMemory.h"
#include "sharing/kxdsshare/VncAuthentication.h"
#include "tools/kxds/Endpoint.h"

namespace sharing {

namespace {

using Clock = std::chrono::steady_clock;

// RFB versions are always twelve bytes, as kVersionSize says.
constexpr std::string_view kOurVersion = "RFB 003.008\n";
constexpr std::size_t kVersionSize = 12;
constexpr std::uint8_t kSecurityNone = 1;
constexpr std::uint8_t kSecurityVncAuth = 2;
constexpr std::uint32_t kResultOk = 0;
constexpr std::uint32_t kResultFailed = 1;
constexpr std::string_view kDesktopGone = "The shared desktop is not available.";

// The three ways of speaking security: 3.3 has the server pick the type, while 3.7 and 3.8 offer a
// list, and only 3.8 explains a failure.
enum class Protocol { V33, V37, V38 };

// Reading and writing, each bounded by the deadline and ended by stopFd.
class Talk {
public:
    // The deadline bounds the whole series of reads and writes until Until moves it, not each call
    // by itself.
    Talk(int fd, int stopFd, Clock::time_point deadline) : m_fd(fd), m_stopFd(stopFd), m_deadline(deadline) {}

    void Until(Clock::time_point deadline) { m_deadline = deadline; }

    // Fills all of out, or fails on the deadline, on a stop, on the peer closing (recv returns 0)
    // or on an error other than EAGAIN or EINTR.
    bool Read(std::span<std::uint8_t> out) {
        std::size_t done = 0;
        while (done < out.size()) {
            if (!Wait(POLLIN)) return false;
            const ssize_t n = ::recv(m_fd, out.data() + done, out.size() - done, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
            if (n > 0) done += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool ReadU32(std::uint32_t& value) {
        std::array<std::uint8_t, 4> bytes{};
        if (!Read(bytes)) return false;
        // Big-endian, as RFB sends numbers: the bytes 00 00 00 02 give 2.
        value = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
        return true;
    }

    bool Write(std::span<const std::uint8_t> data) {
        std::size_t done = 0;
        while (done < data.size()) {
            if (!Wait(POLLOUT)) return false;
            // MSG_NOSIGNAL makes a peer that is gone an error return instead of a SIGPIPE.
            const ssize_t n = ::send(m_fd, data.data() + done, data.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            if (n > 0) done += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool Write(std::string_view text) {
        return Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    bool WriteU32(std::uint32_t value) {
        const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(value >> 24),
                                               static_cast<std::uint8_t>(value >> 16),
                                               static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
        return Write(bytes);
    }

private:
    bool Wait(short events) {
        // Rounded up, so a deadline half a millisecond away still waits 1 ms instead of failing at
        // once.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now());
        if (left.count() <= 0) return false;
        std::array<pollfd, 2> fds{{{m_fd, events, 0}, {m_stopFd, POLLIN, 0}}};
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        // Readiness of the stop descriptor fails the wait even when the socket is ready too; a
        // poll interrupted by a signal counts as ready, so the caller's loop simply tries again.
        return (ready > 0 && fds[1].revents == 0) || (ready < 0 && errno == EINTR);
    }

    int m_fd;
    int m_stopFd;
    Clock::time_point m_deadline;
};

// The protocol of a viewer's "RFB 003.00x\n"; none when it is no RFB greeting.
std::optional<Protocol> ParseVersion(std::span<const std::uint8_t, kVersionSize> text) {
    unsigned major = 0;
    unsigned minor = 0;
    char end = 0;
    const std::string line(text.begin(), text.end());
    // "RFB 003.008\n" gives major 3, minor 8 and end '\n'. The checks at index 3 and 7 hold the
    // space and the dot in place, since sscanf alone would accept other spacing.
    if (std::sscanf(line.c_str(), "RFB %3u.%3u%c", &major, &minor, &end) != 3 || end != '\n' || major != 3 ||
        line[3] != ' ' || line[7] != '.')
        return std::nullopt;
    // Versions between 3.3 and 3.7 are spoken as 3.3, later ones as 3.8.
    if (minor >= 8) return Protocol::V38;
    // For example, minor 5 gives V33, 7 gives V37, and 8 or 889 gives V38.
    return minor == 7 ? Protocol::V37 : Protocol::V33;
}

bool Refuse(Talk& viewer, Protocol protocol, std::string_view reason) {
    if (!viewer.WriteU32(kResultFailed)) return false;
    // Before 3.8 a failed result carries no reason text, so the refusal ends with the number.
    if (protocol != Protocol::V38) return true;
    return viewer.WriteU32(static_cast<std::uint32_t>(reason.size())) && viewer.Write(reason);
}

// The server's greeting up to its security result, as a 3.8 viewer without a password.
bool GreetServer(Talk& server) {
    std::array<std::uint8_t, kVersionSize> version{};
    // Only a 3.8 server is accepted, because the steps below follow 3.8's security exchange.
    if (!server.Read(version) || ParseVersion(version) != Protocol::V38 || !server.Write(kOurVersion)) return false;
    std::uint8_t count = 0;
    // A count of zero is the server refusing the connection, and it fails here.
    if (!server.Read(std::span(&count, 1)) || count == 0) return false;
    std::array<std::uint8_t, 255> types{};
    if (!server.Read(std::span(types.data(), count))) return false;
    // The server must offer None, since it is reached without a password of its own.
    if (std::find(types.begin(), types.begin() + count, kSecurityNone) == types.begin() + count) return false;
    std::uint32_t result = kResultFailed;
    return server.Write(std::span(&kSecurityNone, 1)) && server.ReadU32(result) && result == kResultOk;
}

}  // namespace

ViewerGate::ViewerGate(std::string_view code, std::filesystem::path server)
    : ViewerGate(code, std::move(server), Limits{}) {}

ViewerGate::ViewerGate(std::string_view code, std::filesystem::path server, Limits limits)
    : m_code(code), m_server(std::move(server)), m_limits(limits), m_pause(limits.firstPause) {}

// The code is wiped from memory when the gate goes.
ViewerGate::~ViewerGate() { platform::WipeMemory(m_code.data(), m_code.size()); }

// For example, with the default 10 s first pause, the fifth wrong code in a row pauses 10 s.
// Failures are not reset after a pause, so each further wrong code pauses again at 20, 40, 80,
// 160, 320 s, and then 600 s every time. Attempts during a pause fail without being counted, and
// one right code outside a pause resets both the count and the pause.
bool ViewerGate::Admit(bool codeRight) {
    std::lock_guard lock(m_lock);
    const auto now = Clock::now();
    if (now < m_pausedUntil) return false;
    if (codeRight) {
        m_failures = 0;
        m_pause = m_limits.firstPause;
        return true;
    }
    if (++m_failures >= kFailuresBeforePause) {
        m_pausedUntil = now + m_pause;
        m_pause = std::min<std::chrono::milliseconds>(m_pause * 2, kLongestPause);
    }
    return false;
}

kxds::DesktopLink ViewerGate::Open(int viewerFd, int stopFd, std::chrono::milliseconds silence) {
    kxds::DesktopLink link;
    Talk viewer(viewerFd, stopFd, Clock::now() + m_limits.handshake);
    std::array<std::uint8_t, kVersionSize> version{};
    // In RFB the server speaks first, so the version goes out before anything is read.
    if (!viewer.Write(kOurVersion)) return link;
    // A viewer through the relay comes only when the relay pairs it: its first word may be long
    // in coming, the rest is not.
    viewer.Until(Clock::now() + silence);
    if (!viewer.Read(std::span(version.data(), 1))) return link;
    // From here the viewer has spoken, even if later steps fail.
    link.viewerSpoke = true;
    viewer.Until(Clock::now() + m_limits.handshake);
    if (!viewer.Read(std::span(version).subspan(1))) return link;
    const auto protocol = ParseVersion(version);
    if (!protocol) return link;

    if (*protocol == Protocol::V33) {
        // 3.3 has no choice of type: the server simply names VNC authentication.
        if (!viewer.WriteU32(kSecurityVncAuth)) return link;
    } else {
        // One type offered: the count 1, then VNC authentication.
        const std::array<std::uint8_t, 2> offer{1, kSecurityVncAuth};
        std::uint8_t choice = 0;
        if (!viewer.Write(offer) || !viewer.Read(std::span(&choice, 1))) return link;
        if (choice != kSecurityVncAuth) {
            Refuse(viewer, *protocol, kRefusal);
            return link;
        }
    }
    VncChallenge challenge{};
    VncChallenge answer{};
    // A fresh random challenge for every viewer, so an answer seen once cannot be used again.
    if (RAND_bytes(challenge.data(), static_cast<int>(challenge.size())) != 1) return link;
    if (!viewer.Write(challenge) || !viewer.Read(answer)) return link;
    // Admit is asked even for a right answer, so a right code during a pause is refused as well.
    if (!Admit(VncAuthMatches(challenge, answer, m_code))) {
        Refuse(viewer, *protocol, kRefusal);
        return link;
    }

    platform::sockets::OwnedSocket desktop = kxds::ConnectToLocal(m_server);
    Talk server(desktop.Get(), stopFd, Clock::now() + m_limits.handshake);
    // When the desktop cannot be reached, the viewer gets a reason other than kRefusal and the
    // link is marked unreachable.
    if (!desktop || !GreetServer(server)) {
        Refuse(viewer, *protocol, kDesktopGone);
        link.unreachable = true;
        return link;
    }
    // The viewer now receives the server's security result, so it goes on with ClientInit straight
    // to the server greeted above.
    if (!viewer.WriteU32(kResultOk)) return link;
    link.desktop = std::move(desktop);
    return link;
}

}  // namespace sharing
