#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Sockets.h"

namespace kxds {

// The receiving end of a socket hand-over. Linux: listens on this process's hand-over endpoint
// while it lives and takes one descriptor per Receive; only a process of the same user is
// heard. Windows: the module duplicates the socket into this process before it answers, and
// the answer names it ("socket=<handle>"): FromAnswer adopts it, Receive has nothing to wait for.
class SocketReceiver {
public:
    struct Received {
        std::size_t tag = 0;  // the giver's slot number
        platform::sockets::OwnedSocket socket;
    };

    static std::optional<SocketReceiver> Open(std::string* error = nullptr);
    ~SocketReceiver();
    SocketReceiver(SocketReceiver&& other) noexcept;
    SocketReceiver& operator=(SocketReceiver&&) = delete;

    // Waits up to limit (or until Cancel) for one hand-over and answers the giver with the
    // number the descriptor got here. Windows: none at once.
    std::optional<Received> Receive(std::chrono::milliseconds limit);
    // Ends a Receive running on another thread (or the next one to start).
    void Cancel();
    // Takes back a Cancel that no Receive used.
    void ClearCancel();
    // The socket a success answer names, made this process's own. Linux: none (it came
    // through Receive).
    std::optional<Received> FromAnswer(std::string_view answerText);

private:
    struct Native;
    explicit SocketReceiver(std::unique_ptr<Native> native);
    std::unique_ptr<Native> m_native;
};

}  // namespace kxds
