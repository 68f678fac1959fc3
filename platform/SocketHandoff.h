#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// Passing a socket to another process of this user: the receiving process listens on a stream
// socket named after its pid in the runtime directory; the giver connects, makes sure the
// listener is that process, and sends the descriptor with SCM_RIGHTS. The receiver answers the
// descriptor number it got, as decimal text and a line feed.
namespace handoff {

// The most a receiver's answer may hold ("-2147483648\n" fits).
inline constexpr std::size_t kMaxAnswer = 16;

// "<runtime dir>/handoff", created 0700 when missing; none when it cannot be a private directory.
std::optional<std::string> Dir();
// "<runtime dir>/handoff/<pid>.sock", or none.
std::optional<std::string> EndpointPath(pid_t pid);

struct SendResult {
    enum class Outcome {
        Delivered,   // received is the number valid in the receiver
        NoEndpoint,  // nobody listens for that pid (errorNumber: ENOENT, ECONNREFUSED, ...)
        WrongPeer,   // the listener is another process or user (errorNumber: EPERM)
        SendFailed,  // the descriptor could not be sent (errorNumber)
        NoAnswer,    // no usable answer in time (errorNumber: ETIMEDOUT, or EPROTO for a bad one)
    };
    Outcome outcome = Outcome::SendFailed;
    int errorNumber = 0;
    int received = -1;
};

// Gives fd to process pid with tag (the slot number) as the message's text; every wait ends
// within limit. fd stays open here either way.
SendResult SendSocket(pid_t pid, int fd, std::size_t tag, std::chrono::milliseconds limit);

}  // namespace handoff

}  // namespace platform
