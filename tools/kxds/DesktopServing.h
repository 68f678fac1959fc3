#pragma once

#include <chrono>
#include <functional>

#include "platform/Sockets.h"

namespace kxds {

enum class ServeEnd {
    Stopped,             // stop turned readable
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
    platform::sockets::OwnedSocket desktop;  // none: the viewer is turned away
    bool unreachable = false;                // ... because the desktop server did not answer
    bool viewerSpoke = false;                // the viewer is known to be there already
};
// Opens the desktop server for the viewer on socket viewer, on that viewer's own thread;
// silence bounds how long the viewer may stay silent before its first bytes, where that matters.
using DesktopOpener = std::function<DesktopLink(socket_t viewer, socket_t stop, std::chrono::seconds silence)>;

// stop is a socket that turns readable when the session is to end (on Linux also an eventfd);
// it is never read here, so that every thread sees it.
//
// The sharer's side: carries the viewers the handed socket brings to the desktop server at
// desktop. A listening socket brings any number, each carried on a thread of its own, until
// stop turns readable; a relay connection brings one, until either side ends. viewers, when
// given, gets the number of viewers connected whenever it changes, from any of those threads.
ServeEnd ServeSharedDesktop(socket_t handed, bool listening, const sockaddr_in& desktop, socket_t stop,
                            std::chrono::seconds idle, const std::function<void(int)>& viewers = {});
// As above, each viewer taken to the desktop through open.
ServeEnd ServeSharedDesktop(socket_t handed, bool listening, const DesktopOpener& open, socket_t stop,
                            std::chrono::seconds idle, const std::function<void(int)>& viewers = {});

// The viewer's side: carries the joined desktop to the first local viewer that comes to
// listener within wait, until either side ends or stop turns readable.
ServeEnd ServeJoinedDesktop(socket_t handed, socket_t listener, socket_t stop, std::chrono::milliseconds wait,
                            std::chrono::seconds idle);

// As ServeJoinedDesktop, to a local program listening at target.
ServeEnd ForwardJoinedDesktop(socket_t handed, const sockaddr_in& target, socket_t stop, std::chrono::seconds idle);

}  // namespace kxds
