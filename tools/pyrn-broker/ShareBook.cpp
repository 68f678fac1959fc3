/*
 * Keeps the shared desktops in a map keyed by owner; each operation takes m_lock and returns a
 * copy of the entry it read or changed. Start draws its sid through NewSid while still holding the
 * lock, so the uniqueness scan and the insert cannot be split by another thread, while Join and
 * Leave only bump counters on an existing entry.
 */
#include "ShareBook.h"

#include <sys/random.h>

#include <algorithm>

namespace {

// With at most a few thousand desktops among 2^31 sids a clash is rare; a handful of draws
// always suffices unless the random source fails.
constexpr int kSidDraws = 16;

}  // namespace

// Masks 32 random bits down to 1..kMaxSid and redraws on 0 or on a sid already in the book; a
// short read from getrandom ends the search at once with 0.
std::uint64_t ShareBook::NewSid() const {
    for (int draw = 0; draw < kSidDraws; ++draw) {
        std::uint32_t bits = 0;
        if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) return 0;
        const std::uint64_t sid = bits & kMaxSid;
        if (sid == 0) continue;
        const bool taken = std::any_of(m_byOwner.begin(), m_byOwner.end(),
                                       [sid](const auto& entry) { return entry.second.sid == sid; });
        if (!taken) return sid;
    }
    return 0;
}

std::optional<ShareBook::Desktop> ShareBook::Start(std::string_view owner, std::string_view name,
                                                   std::string_view hostAddress, int hostPort) {
    std::lock_guard lock(m_lock);
    auto it = m_byOwner.find(owner);
    // An owner who already shares only replaces its entry, so the limit stops new owners alone:
    // with a limit of 2 and owners a and b present, a may restart but c is refused.
    if (it == m_byOwner.end() && m_byOwner.size() >= m_limit) return std::nullopt;
    // Drawn before the owner's entry is replaced: the new sid also differs from the old one.
    const std::uint64_t sid = NewSid();
    if (sid == 0) return std::nullopt;
    if (it == m_byOwner.end()) it = m_byOwner.emplace(std::string(owner), Desktop{}).first;
    it->second = Desktop{sid, std::string(name), std::string(owner), std::string(hostAddress), hostPort};
    return it->second;
}

std::optional<ShareBook::Desktop> ShareBook::Find(std::string_view owner) const {
    std::lock_guard lock(m_lock);
    const auto it = m_byOwner.find(owner);
    if (it == m_byOwner.end()) return std::nullopt;
    return it->second;
}

std::optional<ShareBook::Desktop> ShareBook::FindBySid(std::uint64_t sid) const {
    std::lock_guard lock(m_lock);
    for (const auto& [owner, desktop] : m_byOwner)
        if (desktop.sid == sid) return desktop;
    return std::nullopt;
}

std::optional<ShareBook::Desktop> ShareBook::Join(std::string_view owner) {
    std::lock_guard lock(m_lock);
    const auto it = m_byOwner.find(owner);
    if (it == m_byOwner.end()) return std::nullopt;
    ++it->second.joins;
    return it->second;
}

std::optional<ShareBook::Desktop> ShareBook::Leave(std::string_view owner, std::string_view sid) {
    std::lock_guard lock(m_lock);
    const auto it = m_byOwner.find(owner);
    // The sid is compared as text against its decimal form, so "007" does not match sid 7.
    if (it == m_byOwner.end() || std::to_string(it->second.sid) != sid) return std::nullopt;
    ++it->second.leaves;
    return it->second;
}
