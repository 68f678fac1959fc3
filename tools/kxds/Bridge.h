#pragma once

#include <chrono>
#include <functional>

#include "platform/Sockets.h"

// Carries bytes both ways between sockets a and b until both directions have ended (an end
// of input is passed on as a half-close), one of them fails, nothing moved for idle, or stop
// turns readable. True when both directions ended normally. Linux moves the bytes through a
// pipe (splice); Windows copies them through a bounded buffer per direction.
bool Bridge(socket_t a, socket_t b, socket_t stop, std::chrono::milliseconds idle);
// As Bridge; firstFromA runs once, when the first bytes from a have moved on.
bool Bridge(socket_t a, socket_t b, socket_t stop, std::chrono::milliseconds idle,
            const std::function<void()>& firstFromA);
