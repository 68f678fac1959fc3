#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "tools/kxds/DesktopServing.h"

namespace sharing {

// Lets a viewer on to the desktop's VNC server only with the session code. The server listens
// without a password of its own on a socket in this user's private folder, where no one else
// reaches it; the gate speaks the server's side of RFB to each viewer up to VNC
// authentication, and only then opens the server and hands the viewer over to it.
// Open may run on several viewers' threads at once.
class ViewerGate {
public:
    // The whole greeting and authentication, once the viewer spoke first.
    static constexpr std::chrono::seconds kHandshakeLimit{30};
    // After this many wrong codes in a row every attempt fails for a pause, doubled each time,
    // whatever its code: a code cannot be guessed by trying.
    static constexpr int kFailuresBeforePause = 5;
    static constexpr std::chrono::seconds kFirstPause{10};
    static constexpr std::chrono::seconds kLongestPause{600};
    // The text a refused viewer gets, whatever the reason.
    static constexpr std::string_view kRefusal = "Authentication failure";

    struct Limits {
        std::chrono::milliseconds handshake = kHandshakeLimit;
        std::chrono::milliseconds firstPause = kFirstPause;
    };

    ViewerGate(std::string_view code, std::filesystem::path server);
    ViewerGate(std::string_view code, std::filesystem::path server, Limits limits);
    ~ViewerGate();
    ViewerGate(const ViewerGate&) = delete;
    ViewerGate& operator=(const ViewerGate&) = delete;

    // silence: how long the viewer may take to say its first words.
    kxds::DesktopLink Open(int viewer, int stopFd, std::chrono::milliseconds silence);

private:
    bool Admit(bool codeRight);

    std::string m_code;
    const std::filesystem::path m_server;
    const Limits m_limits;
    std::mutex m_lock;
    int m_failures = 0;
    std::chrono::milliseconds m_pause;
    std::chrono::steady_clock::time_point m_pausedUntil{};
};

}  // namespace sharing
