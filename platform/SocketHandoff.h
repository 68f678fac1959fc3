#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Sockets.h"

namespace platform {

// Passing a socket to another process of this user. The giver keeps its own socket either way;
// the receiver's copy is a socket of its own that stays open after the giver closes its copy
// or dies, until the receiver closes it.
//
// Linux: the receiving process listens on a stream socket named after its pid in the runtime
// directory (EndpointPath); the giver connects, makes sure the listener is that process and
// user, and sends the descriptor with SCM_RIGHTS and the tag as the message's text. The
// receiver answers the descriptor number it got, as decimal text and a line feed. The giver
// waits at most its limit for that answer.
//
// Windows: the giver opens the receiving process with the right to duplicate handles and
// duplicates its socket into it (same access, inheritable); nothing runs in the receiver and
// nothing is waited for. The new handle value is what the receiver gets, through whatever the
// giver tells it (the socket map, an answer text); the receiver then calls AdoptSocket.
namespace handoff {

// The most a receiver's answer may hold ("-2147483648\n" fits).
inline constexpr std::size_t kMaxAnswer = 16;

// Linux: "<runtime dir>/handoff", created 0700 when missing; none when it cannot be a private
// directory. Windows: none (there is no endpoint).
std::optional<std::string> Dir();
// Linux: "<runtime dir>/handoff/<pid>.sock", or none. Windows: none.
std::optional<std::string> EndpointPath(pid_t pid);

struct SendResult {
    enum class Outcome {
        Delivered,   // received is the number valid in the receiver
        NoEndpoint,  // the receiver cannot be reached: on Linux nobody listens for that pid
                     // (errorNumber: ENOENT, ECONNREFUSED, ...); on Windows OpenProcess
                     // failed (errorNumber: its GetLastError, e.g. 87 for a pid that is gone)
        WrongPeer,   // Linux: the listener is another process or user (errorNumber: EPERM)
        SendFailed,  // the socket could not be sent or duplicated (errorNumber: errno on
                     // Linux, DuplicateHandle's GetLastError on Windows)
        NoAnswer,    // Linux: no usable answer in time (errorNumber: ETIMEDOUT, or EPROTO
                     // for a bad one)
    };
    Outcome outcome = Outcome::SendFailed;
    int errorNumber = 0;
    // A descriptor number, or a handle value (Windows keeps those within 32 bits).
    std::int32_t received = -1;
};

// Gives s to process pid with tag (the slot number) as the message's text on Linux; every wait
// ends within limit (Windows does not wait and has no use for the tag).
SendResult SendSocket(pid_t pid, socket_t s, std::size_t tag, std::chrono::milliseconds limit);

// The receiver's side: turns the number a hand-over gave this process into a socket that every
// call of platform/Sockets.h takes, to be closed with sockets::Close. Linux: the descriptor
// itself (SCM_RIGHTS already gave a real one). Windows: the duplicated handle is re-made
// through WSADuplicateSocket into this process and the raw handle closed, since a bare
// duplicate may receive but fail to send or close as a socket (Wine). INVALID_SOCKET with
// errno when the number is no socket here; the number is then left as it is.
socket_t AdoptSocket(std::int32_t received);

}  // namespace handoff

}  // namespace platform
