#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/UniqueFd.h"
#include "tests/unit/ScriptedPeer.h"

namespace testpeer {

// A loopback port that takes connections into its backlog and never answers: a silent peer.
struct SilentPort {
    SilentPort() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd.Get(), 16);
        ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    // Whether anybody connected.
    bool Reached() const { return WaitReadable(fd.Get(), 0); }
    platform::UniqueFd fd;
    int port = 0;
};

}  // namespace testpeer
