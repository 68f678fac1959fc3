#pragma once

#include <cstddef>
#include <span>

#include "platform/Sockets.h"

// Whole sends and bounded receives for the tunnel handshakes. Every wait ends by the request's
// deadline; a time-out counts as an error, so a silent or dripping proxy cannot hang a request.
namespace tunnelio {

// True when every byte was sent.
bool SendAll(socket_t s, std::span<const char> bytes);
// One receive of at most into.size() bytes: the count, 0 when the peer closed, -1 on an error
// or time-out.
int ReceiveSome(socket_t s, std::span<char> into);
// Receives until `want` bytes are in `buffer` (which already holds `have`): the total held.
std::size_t ReceiveUpTo(socket_t s, std::span<char> buffer, std::size_t have, std::size_t want);

}  // namespace tunnelio
