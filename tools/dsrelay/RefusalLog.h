#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "RelayAnswer.h"

// Logs refusals to stderr at most once a second per reason, with the count left out since:
// a flood of bad clients cannot flood the log.
class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kInterval{1};

    void Note(RelayRefusal why, std::string_view peer, Clock::time_point now = Clock::now());

private:
    struct Reason {
        Clock::time_point last{};
        bool logged = false;
        std::uint64_t suppressed = 0;
    };
    std::array<Reason, kRefusalReasons> m_reasons{};
};
