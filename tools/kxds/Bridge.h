#pragma once

#include <chrono>
#include <functional>

// Carries bytes both ways between sockets a and b until both directions have ended (an end
// of input is passed on as a half-close), one of them fails, nothing moved for idle, or stopFd
// turns readable. True when both directions ended normally.
bool Bridge(int a, int b, int stopFd, std::chrono::milliseconds idle);
// As Bridge; firstFromA runs once, when the first bytes from a have moved on.
bool Bridge(int a, int b, int stopFd, std::chrono::milliseconds idle, const std::function<void()>& firstFromA);
