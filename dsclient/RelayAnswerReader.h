#pragma once

#include <chrono>
#include <string>

#include "platform/Sockets.h"

// The relay's answer to a host or join line: a status line and header lines, an empty line,
// and a body whose start is the relay's result ("200" accepts). The head and body are taken
// off the socket exactly, however they are split across reads, so that the desktop-sharing
// stream that follows an acceptance stays in the socket for the program it is handed to.
struct RelayAnswer {
    enum class Outcome {
        Answered,   // text is the relay's result (the body, or what a non-HTTP relay sent)
        ReadError,  // the socket failed, or nothing usable came in time
    };
    Outcome outcome = Outcome::ReadError;
    std::string text;
};

inline constexpr std::size_t kRelayReadSize = 256;
inline constexpr std::size_t kMaxRelayAnswer = 1024;

// Reads the answer from socket s; every wait ends within limit.
RelayAnswer ReadRelayAnswer(socket_t s, std::chrono::milliseconds limit);
