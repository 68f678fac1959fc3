#pragma once

#include <cstddef>

#include "platform/Sockets.h"

// Socket steps that give up instead of hanging on a silent or dripping peer: each wait ends by
// the request's deadline (RequestDeadline), or after one NetTimeout outside a request.
namespace socketio {

// Waits until s is ready for events (POLLIN / POLLOUT) or reports an error or hang-up; false
// when the time runs out or poll fails (errno ETIMEDOUT on time-out).
bool WaitReady(socket_t s, short events);
// Connects s to target; false with errno set.
bool Connect(socket_t s, const sockaddr_in& target);
// Blocking reads and writes on s give up after seconds (for whoever keeps a handed-over socket).
// False when an option could not be set.
bool SetIoTimeouts(socket_t s, int seconds);
// A socket handed to a program that streams on it: blocking, no time-outs, no linger on close.
// False when an option could not be cleared.
bool ClearForStreaming(socket_t s);
// Sends all of data (no SIGPIPE): length, or -1 on an error or time-out.
long SendAll(socket_t s, const char* data, std::size_t length);
// One receive: the count, 0 at the end of the stream, -1 on an error or time-out.
long Receive(socket_t s, char* buffer, std::size_t size);

}  // namespace socketio
