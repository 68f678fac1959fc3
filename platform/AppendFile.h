#pragma once
// A file that several processes append lines to, such as a shared log, and that any of them may
// rename or delete (a rotation) while the others have it open. Each Write goes out as one call of
// the system, so lines of different writers never interleave. The file is the user's own
// (mode 0600 on Linux). Nothing here blocks beyond the disk.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

class AppendFile {
public:
    // Which file a name or an open file is, whatever its name now.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t index = 0;
        bool operator==(const Identity&) const = default;
    };
    struct Named {
        Identity identity;
        std::uint64_t size = 0;
    };

    // The file that `name` names now, and its size; none when there is none. Looks at no time
    // stamps, so that the following writes stay cheap.
    static std::optional<Named> LookUp(const char* name);
    // Opens name for appending, creating it when missing; none on failure.
    static std::optional<AppendFile> Open(const char* name);
    // Creates name, or empties it.
    static void Truncate(const char* name);

    const Identity& Id() const { return m_identity; }
    // Appends the parts as one line; false when it could not all be written.
    bool Write(std::span<const std::string_view> parts);

    AppendFile(AppendFile&&) noexcept;
    AppendFile& operator=(AppendFile&&) noexcept;
    ~AppendFile();

private:
    struct Native;
    AppendFile(std::unique_ptr<Native> native, Identity identity);
    std::unique_ptr<Native> m_native;
    Identity m_identity;
};

// Renames from to `to`, replacing a `to` that exists: 0, or the system's error code.
int RenameFile(const char* from, const char* to);
// Removes name when it exists.
void RemoveFile(const char* name);
// The system's text for an error code RenameFile gave.
std::string FileErrorText(int error);

}  // namespace platform
