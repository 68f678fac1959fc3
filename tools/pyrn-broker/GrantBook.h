#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

// Which user was told which shared desktop's sid, and when: a viewer may join through the
// relay only for a while after the broker told it where the desktop is. Bounded: expired
// grants go, and beyond the cap the oldest one makes room.
class GrantBook {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kWindow{120};
    static constexpr std::size_t kMaxGrants = 4096;

    explicit GrantBook(Clock::duration window = kWindow, std::size_t cap = kMaxGrants)
        : m_window(window), m_cap(cap) {}

    // Notes (or renews) that userSid was given sid now.
    void Grant(std::string_view userSid, std::uint64_t sid);
    // Whether userSid was given sid within the window.
    bool Holds(std::string_view userSid, std::uint64_t sid) const;

private:
    using Key = std::pair<std::string, std::uint64_t>;

    // Drops what expired; then, at the cap, the oldest grant. Called locked.
    void MakeRoom(Clock::time_point now);

    mutable std::mutex m_lock;
    std::map<Key, Clock::time_point> m_granted;
    Clock::duration m_window;
    std::size_t m_cap;
};
