#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Sockets.h"

namespace kxds {

// The receiving end of a socket hand-over. Linux: a thread of the receiver's own listens on
// this process's hand-over endpoint while it lives; a socket is taken and its number answered
// only during ReceiveDuring and only from a process of the same user, and any other giver
// finds the connection closed. Windows: the module duplicates the socket into this process
// before it answers, and the answer names it ("socket=<handle>"): FromAnswer adopts it.
class SocketReceiver {
public:
    struct Received {
        std::size_t tag = 0;  // the giver's slot number
        platform::sockets::OwnedSocket socket;
    };

    // The longest a giver may take between connecting and sending its socket.
    static constexpr std::chrono::milliseconds kGiverLimit{1000};

    static std::optional<SocketReceiver> Open(std::string* error = nullptr);
    ~SocketReceiver();
    SocketReceiver(SocketReceiver&& other) noexcept;
    SocketReceiver& operator=(SocketReceiver&&) = delete;

    // Runs request on this thread and gives the first socket handed over while it ran, none
    // when none came. A giver hands over before it answers, so once request has returned
    // nothing more is coming. Windows: request alone, none.
    std::optional<Received> ReceiveDuring(const std::function<void()>& request);
    // The socket a success answer names, made this process's own. Linux: none (it came
    // through ReceiveDuring).
    std::optional<Received> FromAnswer(std::string_view answerText);

private:
    struct Native;
    explicit SocketReceiver(std::unique_ptr<Native> native);
    std::unique_ptr<Native> m_native;
};

}  // namespace kxds
