#pragma once
// A regular file opened for reading only, for code that sends a file's bytes somewhere: a FIFO,
// device or directory of the same name is refused without blocking (a FIFO with no writer
// would hold the open or the reads for ever). Other writers and a rename or deletion of the
// file stay possible while it is open.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace platform {

class RegularFile {
public:
    enum class Kind { Missing, Regular, Other };

    // What is at path now: its size when it is a regular file, and when it last changed
    // (seconds since 1970) when it is there at all.
    struct Look {
        Kind kind = Kind::Missing;
        std::uint64_t size = 0;
        std::int64_t modified = 0;
    };
    static Look LookAt(const std::string& path);

    // Opens path when it is a regular file; none when it is missing or unreadable (found:
    // Missing) or not a regular file (found: Other).
    static std::optional<RegularFile> Open(const std::string& path, Kind* found = nullptr);

    // Reads at most into.size() bytes: the count, 0 at the end, -1 on an error.
    long Read(std::span<char> into);

    RegularFile(RegularFile&&) noexcept;
    RegularFile& operator=(RegularFile&&) noexcept;
    ~RegularFile();

private:
    struct Native;
    explicit RegularFile(std::unique_ptr<Native> native);
    std::unique_ptr<Native> m_native;
};

}  // namespace platform
