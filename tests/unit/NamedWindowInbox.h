#pragma once
// Collects the commands a named window's handler receives, for tests to wait on.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/NamedWindow.h"

namespace testenv {

class Inbox {
public:
    platform::NamedWindow::Handler Handler() {
        return [this](std::uint32_t command) {
            std::lock_guard lock(m_mutex);
            m_commands.push_back(command);
            m_changed.notify_all();
        };
    }
    // The commands so far, once there are count of them (waiting at most kLong for them).
    std::vector<std::uint32_t> WaitFor(std::size_t count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, kLong, [&] { return m_commands.size() >= count; });
        return m_commands;
    }

private:
    // Only a bound: the wait ends as soon as the commands are there.
    static constexpr std::chrono::milliseconds kLong{10'000};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::uint32_t> m_commands;
};

}  // namespace testenv
