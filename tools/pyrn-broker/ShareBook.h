#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The desktops being shared, at most one per owner, kept in memory while the broker runs.
// Connection threads call in at once, so every operation takes the book's lock and hands
// back a copy. Sids are random, so that one desktop's sid tells nothing of another's.
class ShareBook {
public:
    // Sids are drawn from 1..kMaxSid (they travel as a signed 32-bit number).
    static constexpr std::uint64_t kMaxSid = 2147483647;

    struct Desktop {
        std::uint64_t sid = 0;
        std::string name;
        std::string owner;  // the sharing user's name, which viewers ask for as the alias
        std::string hostAddress;
        int hostPort = 0;
        std::uint64_t joins = 0;
        std::uint64_t leaves = 0;
    };

    explicit ShareBook(std::size_t limit) : m_limit(limit) {}

    // Shares a desktop under a new random sid, replacing the owner's earlier one; none when the
    // book already holds its limit of other owners' desktops or no random number was to be had.
    std::optional<Desktop> Start(std::string_view owner, std::string_view name, std::string_view hostAddress,
                                 int hostPort);
    std::optional<Desktop> Find(std::string_view owner) const;
    std::optional<Desktop> FindBySid(std::uint64_t sid) const;
    // Counts a viewer in; none when the owner shares nothing.
    std::optional<Desktop> Join(std::string_view owner);
    // Counts a viewer out; none when the owner shares nothing or sid is not that desktop's.
    std::optional<Desktop> Leave(std::string_view owner, std::string_view sid);

private:
    // A random sid that no desktop in the book has; 0 when none was found. Called locked.
    std::uint64_t NewSid() const;

    mutable std::mutex m_lock;
    std::map<std::string, Desktop, std::less<>> m_byOwner;
    std::size_t m_limit;
};
