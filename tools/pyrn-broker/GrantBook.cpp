/*
 * Grants live in a map keyed by (user sid, desktop sid) holding the time of the latest grant,
 * guarded by m_lock. Holds checks expiry on each lookup, while entries are pruned only when Grant
 * adds a new key.
 */
#include "GrantBook.h"

#include <algorithm>

void GrantBook::MakeRoom(Clock::time_point now) {
    std::erase_if(m_granted, [&](const auto& entry) { return now - entry.second >= m_window; });
    while (!m_granted.empty() && m_granted.size() >= m_cap) {
        const auto oldest = std::min_element(m_granted.begin(), m_granted.end(),
                                             [](const auto& a, const auto& b) { return a.second < b.second; });
        m_granted.erase(oldest);
    }
}

void GrantBook::Grant(std::string_view userSid, std::uint64_t sid) {
    // With a cap of zero nothing is recorded, so Holds always answers false.
    if (m_cap == 0) return;
    const auto now = Clock::now();
    std::lock_guard lock(m_lock);
    Key key{std::string(userSid), sid};
    if (const auto it = m_granted.find(key); it != m_granted.end()) {
        it->second = now;
        return;
    }
    MakeRoom(now);
    m_granted.emplace(std::move(key), now);
}

bool GrantBook::Holds(std::string_view userSid, std::uint64_t sid) const {
    const auto now = Clock::now();
    std::lock_guard lock(m_lock);
    const auto it = m_granted.find(Key{std::string(userSid), sid});
    return it != m_granted.end() && now - it->second < m_window;
}
