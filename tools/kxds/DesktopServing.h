#pragma once

#include <netinet/in.h>

#include <chrono>
#include <functional>

namespace kxds {

enum class ServeEnd {
    Stopped,             // stopFd turned readable
    Ended,               // the one viewer, or the joined desktop, closed its side
    DesktopUnreachable,  // nothing answers at the local program to carry the desktop to
    NoViewer,            // no local viewer came in time
};

// Viewers at once on one listening socket; a further one is turned away.
inline constexpr int kMaxViewers = 16;

// The sharer's side: carries the viewers the handed socket brings to the desktop server at
// desktop. A listening socket brings any number, each carried on a thread of its own, until
// stopFd turns readable; a relay connection brings one, until either side ends. viewers, when
// given, gets the number of viewers connected whenever it changes, from any of those threads.
ServeEnd ServeSharedDesktop(int handed, bool listening, const sockaddr_in& desktop, int stopFd,
                            std::chrono::seconds idle, const std::function<void(int)>& viewers = {});

// The viewer's side: carries the joined desktop to the first local viewer that comes to
// listener within wait, until either side ends or stopFd turns readable.
ServeEnd ServeJoinedDesktop(int handed, int listener, int stopFd, std::chrono::milliseconds wait,
                            std::chrono::seconds idle);

// As ServeJoinedDesktop, to a local program listening at target.
ServeEnd ForwardJoinedDesktop(int handed, const sockaddr_in& target, int stopFd, std::chrono::seconds idle);

}  // namespace kxds
