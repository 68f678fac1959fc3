#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

#include "platform/UniqueFd.h"

namespace qtapp {

// SIGTERM, SIGINT and SIGHUP (a session's end, Ctrl+C, a terminal gone) taken through a
// signalfd, so that they end the program in order from the event loop instead of killing it.
class EndSignals {
public:
    // Blocks the signals: call before any thread starts. Prints why, and leaves them as they
    // were, when they cannot be watched.
    static EndSignals Block(const char* program);
    // Calls onEnd from the event loop at each of them; needs the application object.
    void Watch(std::function<void()> onEnd);

private:
    explicit EndSignals(platform::UniqueFd fd) : m_fd(std::move(fd)) {}
    platform::UniqueFd m_fd;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace qtapp
