#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <unordered_map>

// Log lines that any stranger can cause (refusals, dropped requests, checks) go to stderr at
// most once a second per kind, with the count left out since: a flood of clients cannot flood
// the log. Kinds are string literals, so there are only ever a few of them.
class ThrottledLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kInterval{1};

    void Note(std::string_view peer, const char* what, Clock::time_point now = Clock::now());

private:
    struct Kind {
        Clock::time_point last{};
        std::uint64_t suppressed = 0;
    };
    std::unordered_map<const char*, Kind> m_kinds;
};
