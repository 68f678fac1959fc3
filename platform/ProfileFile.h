#pragma once
// The file under a profile, as the profile needs it of the system: read whole without ever
// blocking on something that is no regular file, told apart from a changed version of itself,
// and replaced whole, one writer at a time across processes, so that no crash or race loses
// it. Readers take no lock: they see the old text or the new, never a mix.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/OwnedHandle.h"

namespace platform::profile_file {

// What tells one version of a file from another: any change of its content moves one of these.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;  // since the epoch
    std::int64_t changedNs = 0;   // since the epoch; the last write where the system keeps no other
    bool operator==(const Identity&) const = default;
};

class Reader {
public:
    // The regular file at path, opened for reading; none when it is missing or of another kind.
    static std::optional<Reader> Open(const std::filesystem::path& path);
    const Identity& Stamp() const { return m_identity; }
    // Reads on into buffer: the count read, 0 at the end, -1 on an error.
    long long Read(std::span<char> buffer);

private:
    Reader(OwnedHandle file, Identity identity) : m_file(std::move(file)), m_identity(identity) {}
    OwnedHandle m_file;
    Identity m_identity;
};

// The identity of the regular file at path; none when it is missing or of another kind.
std::optional<Identity> IdentityOf(const std::filesystem::path& path);

// Gives the file's text to update (empty for a missing file) and replaces the file with what it
// returns, keeping the file's permissions (a new one is private to its user). Writers of every
// process take turns on the lock file path + lockSuffix; the new text goes to path + tempSuffix
// first and replaces the file in one step. On Linux a symbolic link is followed to the file it
// names. False, the file untouched, when update returns none, the file is there but no readable
// regular file, or the new text cannot be written whole.
using Update = std::function<std::optional<std::string>(std::string_view current)>;
bool Replace(const std::filesystem::path& path, std::string_view lockSuffix, std::string_view tempSuffix,
             const Update& update);

}  // namespace platform::profile_file
