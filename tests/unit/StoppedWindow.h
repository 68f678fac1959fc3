#pragma once

// A stand-in for a named window whose owner stopped (SIGSTOP): a socket listening at the
// window's endpoint that never accepts, its queue of one already full.
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace testenv {

class StoppedWindow {
public:
    explicit StoppedWindow(const std::string& path) {
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        m_listener.Reset(::socket(AF_UNIX, SOCK_STREAM, 0));
        m_ok = m_listener && ::bind(m_listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
               ::listen(m_listener.Get(), 0) == 0;
        while (m_ok) {
            platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
            if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
                m_ok = errno == EAGAIN;
                break;
            }
            m_queued.push_back(std::move(fd));
        }
    }
    bool Ok() const { return m_ok; }

private:
    platform::UniqueFd m_listener;
    std::vector<platform::UniqueFd> m_queued;
    bool m_ok = false;
};

}  // namespace testenv
