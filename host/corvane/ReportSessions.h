#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The browsers that opened the report's address: each has a session cookie and a form token
// of its own (neither is the address token). Few are kept; the oldest goes first.
class ReportSessions {
public:
    static constexpr std::size_t kMaxSessions = 16;
    static constexpr std::chrono::hours kLifetime{12};

    struct Session {
        std::string cookie;
        std::string csrf;
    };

    ReportSessions() = default;
    ~ReportSessions();
    ReportSessions(const ReportSessions&) = delete;
    ReportSessions& operator=(const ReportSessions&) = delete;

    // A new session; none when no random bytes could be had.
    std::optional<Session> Open();
    // The form token of the live session with that cookie, if any.
    std::optional<std::string> Csrf(std::string_view cookie);

private:
    struct Entry {
        Session session;
        std::chrono::steady_clock::time_point opened;
    };
    void DropFront();

    std::mutex m_lock;
    std::deque<Entry> m_entries;  // oldest first
};
