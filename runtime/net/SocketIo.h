#pragma once

#include <netinet/in.h>

#include <cstddef>

#include "runtime/net/Socket.h"

// Blocking socket steps that give up after a time-out instead of hanging on a silent peer.
namespace socketio {

// Connects s to target, waiting at most seconds; false with errno set.
bool ConnectWithTimeout(socket_t s, const sockaddr_in& target, int seconds);
// Reads and writes on s give up after seconds. False when an option could not be set.
bool SetIoTimeouts(socket_t s, int seconds);
// Sends all of data (no SIGPIPE): length, or -1 on an error or time-out.
long SendAll(socket_t s, const char* data, std::size_t length);
// One receive: the count, 0 at the end of the stream, -1 on an error or time-out.
long Receive(socket_t s, char* buffer, std::size_t size);

}  // namespace socketio
