#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

namespace sharing {

// A VNC password file (mode 0600, written by `vncpasswd -f`), removed when the handle goes.
class VncPasswordFile {
public:
    // How long vncpasswd may take.
    static constexpr std::chrono::milliseconds kWriteLimit{5'000};

    // A new file in this user's private runtime folder for the program; none when it cannot
    // be made (no vncpasswd, say).
    static std::optional<VncPasswordFile> Write(std::string_view program, std::string_view password);
    VncPasswordFile(VncPasswordFile&& other) noexcept;
    VncPasswordFile& operator=(VncPasswordFile&& other) noexcept;
    ~VncPasswordFile();

    const std::filesystem::path& Path() const { return m_path; }

private:
    explicit VncPasswordFile(std::filesystem::path path) : m_path(std::move(path)) {}
    void Remove();
    std::filesystem::path m_path;
};

}  // namespace sharing
