#pragma once

#include "platform/Sockets.h"
#include "tests/unit/ScriptedPeer.h"

namespace testpeer {

// A loopback port that takes connections into its backlog and never answers: a silent peer.
struct SilentPort {
    SilentPort() : fd(ListenOnLoopback(16, port)) {}
    // Whether anybody connected.
    bool Reached() const { return WaitReadable(fd.Get(), 0); }
    int port = 0;
    platform::sockets::OwnedSocket fd;
};

}  // namespace testpeer
