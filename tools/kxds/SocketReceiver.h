#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/UniqueFd.h"

namespace kxds {

// The receiving end of a socket hand-over: listens on this process's hand-over endpoint while
// it lives, and takes one descriptor per Receive. Only a process of the same user is heard.
class SocketReceiver {
public:
    struct Received {
        std::size_t tag = 0;  // the giver's slot number
        platform::UniqueFd socket;
    };

    static std::optional<SocketReceiver> Open(std::string* error = nullptr);
    ~SocketReceiver();
    SocketReceiver(SocketReceiver&& other) noexcept = default;
    SocketReceiver& operator=(SocketReceiver&&) = delete;

    // Waits up to limit (or until Cancel) for one hand-over and answers the giver with the
    // number the descriptor got here.
    std::optional<Received> Receive(std::chrono::milliseconds limit);
    // Ends a Receive running on another thread (or the next one to start).
    void Cancel();
    // Takes back a Cancel that no Receive used.
    void ClearCancel();

private:
    SocketReceiver(std::string path, platform::UniqueFd listener, platform::UniqueFd wake);
    // One giver's message: the descriptor, or none for a message without exactly one.
    std::optional<Received> Take(int connection);

    std::string m_path;
    platform::UniqueFd m_listener;
    platform::UniqueFd m_wake;
};

}  // namespace kxds
