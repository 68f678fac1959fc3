/*
 * Holds at most kMaxSessions browser sessions under one mutex, oldest first. Open appends a new
 * cookie and form token and evicts the oldest entry when the deque is full. Csrf first expires old
 * entries from the front and then looks the cookie up. Every removal goes through DropFront, which
 * wipes both tokens first.
 */
#include "host/corvane/ReportSessions.h"

#include "host/corvane/SecretToken.h"

ReportSessions::~ReportSessions() {
    while (!m_entries.empty()) DropFront();
}

void ReportSessions::DropFront() {
    secret::Wipe(m_entries.front().session.cookie);
    secret::Wipe(m_entries.front().session.csrf);
    m_entries.pop_front();
}

std::optional<ReportSessions::Session> ReportSessions::Open() {
    Session session{secret::NewToken(), secret::NewToken()};
    if (session.cookie.empty() || session.csrf.empty()) return std::nullopt;
    std::lock_guard lock(m_lock);
    if (m_entries.size() >= kMaxSessions) DropFront();
    m_entries.push_back({session, std::chrono::steady_clock::now()});
    return session;
}

std::optional<std::string> ReportSessions::Csrf(std::string_view cookie) {
    std::lock_guard lock(m_lock);
    // Front entries are the oldest, so expiry stops at the first entry still younger than
    // kLifetime.
    const auto now = std::chrono::steady_clock::now();
    while (!m_entries.empty() && now - m_entries.front().opened >= kLifetime) DropFront();
    // Every entry is compared, so the time taken does not tell which one matched.
    std::optional<std::string> found;
    for (const Entry& entry : m_entries)
        if (secret::Same(entry.session.cookie, cookie)) found = entry.session.csrf;
    return found;
}
