#include "ShareBook.h"

std::optional<ShareBook::Desktop> ShareBook::Start(std::string_view owner, std::string_view name,
                                                   std::string_view hostAddress, int hostPort) {
    std::lock_guard lock(m_lock);
    auto it = m_byOwner.find(owner);
    if (it == m_byOwner.end()) {
        if (m_byOwner.size() >= m_limit) return std::nullopt;
        it = m_byOwner.emplace(std::string(owner), Desktop{}).first;
    }
    it->second = Desktop{m_nextSid++, std::string(name), std::string(owner), std::string(hostAddress), hostPort};
    return it->second;
}

std::optional<ShareBook::Desktop> ShareBook::Find(std::string_view owner) const {
    std::lock_guard lock(m_lock);
    const auto it = m_byOwner.find(owner);
    if (it == m_byOwner.end()) return std::nullopt;
    return it->second;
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
    if (it == m_byOwner.end() || std::to_string(it->second.sid) != sid) return std::nullopt;
    ++it->second.leaves;
    return it->second;
}
