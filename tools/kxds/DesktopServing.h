#pragma once

#include <netinet/in.h>

#include <chrono>
#include <functional>

#include "platform/UniqueFd.h"

namespace kxds {

enum class ServeEnd {
    Stopped,             // stopFd turned readable
    Ended,               // the one viewer, or the joined desktop, closed its side
    DesktopUnreachable,  // nothing answers at the local program to carry the desktop to
    NoViewer,            // no local viewer came in time
};

// Viewers at once on one listening socket; a further one is turned away.
inline constexpr int kMaxViewers = 16;
// A viewer that came to a listening socket speaks first within this, where it has to.
inline constexpr std::chrono::seconds kFirstWordsLimit{30};

// One viewer's way to the desktop server.
struct DesktopLink {
    platform::UniqueFd desktop;  // none: the viewer is turned away
    bool unreachable = false;    // ... because the desktop server did not answer
    bool viewerSpoke = false;    // the viewer is known to be there already
};
// Opens the desktop server for the viewer on socket viewer, on that viewer's own thread;
// silence bounds how long the viewer may stay silent before its first bytes, where that matters.
using DesktopOpener = std::function<DesktopLink(int viewer, int stopFd, std::chrono::seconds silence)>;

// The sharer's side: carries the viewers the handed socket brings to the desktop server at
// desktop. A listening socket brings any number, each carried on a thread of its own, until
// stopFd turns readable; a relay connection brings one, until either side ends. viewers, when
// given, gets the number of viewers connected whenever it changes, from any of those threads.
ServeEnd ServeSharedDesktop(int handed, bool listening, const sockaddr_in& desktop, int stopFd,
                            std::chrono::seconds idle, const std::function<void(int)>& viewers = {});
// As above, each viewer taken to the desktop through open.
ServeEnd ServeSharedDesktop(int handed, bool listening, const DesktopOpener& open, int stopFd,
                            std::chrono::seconds idle, const std::function<void(int)>& viewers = {});

// The viewer's side: carries the joined desktop to the first local viewer that comes to
// listener within wait, until either side ends or stopFd turns readable.
ServeEnd ServeJoinedDesktop(int handed, int listener, int stopFd, std::chrono::milliseconds wait,
                            std::chrono::seconds idle);

// As ServeJoinedDesktop, to a local program listening at target.
ServeEnd ForwardJoinedDesktop(int handed, const sockaddr_in& target, int stopFd, std::chrono::seconds idle);

}  // namespace kxds
