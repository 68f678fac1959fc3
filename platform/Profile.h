#pragma once

// One INI file read and written with the rules of the Windows profile functions:
// case-insensitive section and key names, the first matching section and key win, blanks
// around names and values trimmed, a value in double quotes loses them, ';' lines are
// comments. Reads stream the file in fixed chunks, so a line of any length costs no more
// memory than the value asked for. Writes change one line and keep every other byte; each
// is atomic (temporary file + fsync + rename) and serialised across processes by a lock file.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// How section names are compared with the one asked for.
enum class SectionNames {
    Plain,     // equal without regard to case
    KeyPaths,  // as Plain, and a trailing backslash on either side does not count
};

struct ProfileLookup {
    bool sectionFound = false;
    // Trimmed, unquoted, cut to the asked length and ended at its first NUL byte.
    std::optional<std::string> value;
    // The value stood in double quotes (lets a caller tell "dword:1" text from a number).
    bool quoted = false;
};

class Profile {
public:
    // Bytes read from the file at a time.
    static constexpr std::size_t kReadChunk = 64 * 1024;
    // Suffix of the lock file that serialises writers.
    static constexpr std::string_view kLockSuffix = ".lock";

    explicit Profile(std::filesystem::path path) : m_path(std::move(path)) {}

    // Copies the value, or def when the file, section or key is missing, into out: at most
    // out.size()-1 characters, always terminated. Returns the characters copied.
    std::size_t ReadString(std::string_view section, std::string_view key, std::string_view def,
                           std::span<char> out) const;

    // The value cut to maxChars characters; sectionFound tells a missing section from a
    // missing key. An empty key asks for the section only.
    ProfileLookup Find(std::string_view section, std::string_view key, std::size_t maxChars,
                       SectionNames names = SectionNames::Plain) const;

    // Sets key=value in section, creating the file (mode 0600), section or key as needed.
    // A symbolic link is written through: its target is replaced and the link stays.
    // False when the write failed or the names or value would not stay one line.
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);

    const std::filesystem::path& Path() const { return m_path; }

    // The same lookup over text already in memory.
    static ProfileLookup Lookup(std::string_view text, std::string_view section,
                                std::string_view key, std::size_t maxChars,
                                SectionNames names = SectionNames::Plain);

    // The text with key=value set as WriteString would write it; none when refused.
    static std::optional<std::string> Apply(std::string_view text, std::string_view section,
                                            std::string_view key, std::string_view value);

private:
    std::filesystem::path m_path;
};

}  // namespace platform
