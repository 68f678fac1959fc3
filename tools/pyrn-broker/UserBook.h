#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// The broker's users, kept in memory for the life of the process. Connection threads call in
// at once, so every operation takes the book's lock. Passwords are kept only as a salted
// digest, never as typed.
class UserBook {
public:
    struct Profile {
        std::string name;
        std::string fullName;
        std::string email;
        std::string uid;
        std::string sid;
    };
    enum class AddResult { Added, Taken, Invalid };
    enum class CheckResult { Ok, Unknown, WrongPassword };

    // Letters, digits and ".", "_", "-", "@"; 1 to kMaxNameLength characters.
    static constexpr std::size_t kMaxNameLength = 64;
    static bool IsValidName(std::string_view name);

    // Adds a user; an empty full name becomes the user name.
    AddResult Add(std::string_view name, std::string_view password, std::string_view fullName,
                  std::string_view email = {});
    // "name:password[:Full Name]" as given on the command line or in a users file.
    bool AddFromEntry(std::string_view entry);
    // Lines of "name:password[:Full Name]"; blank lines and "#" comments are skipped. False when
    // the file cannot be read or a line is malformed (the lines before it stay added).
    bool AddFromFile(const std::string& path, std::string& error);

    CheckResult Check(std::string_view name, std::string_view password, Profile& profile) const;
    std::optional<Profile> Find(std::string_view name) const;
    std::optional<Profile> FindBySid(std::string_view sid) const;
    // Notes an application for a known user; false for an unknown one.
    bool AddApplication(std::string_view name, std::string_view application);

private:
    struct Entry {
        Profile profile;
        std::string salt;
        std::string digest;
        std::set<std::string, std::less<>> applications;
    };

    static std::string Digest(std::string_view salt, std::string_view password);

    mutable std::mutex m_lock;
    std::map<std::string, Entry, std::less<>> m_users;
    std::uint64_t m_nextNumber = 1;
};
