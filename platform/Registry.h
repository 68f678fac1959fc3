#pragma once

// The registry values the client reads, and the few it remembers: the real registry on Windows
// (text values REG_SZ, numbers REG_DWORD). On Linux a stand-in: each root is an INI file in
// $VQ_REGISTRY_DIR (default ~/.config/tembrix/registry/): HKEY_CURRENT_USER.ini and
// HKEY_LOCAL_MACHINE.ini, one section per key path (compared without regard to case or a
// trailing backslash), numbers written as in .reg files:
//     [Software\Microsoft\Windows\CurrentVersion\Internet Settings]
//     ProxyEnable=dword:00000001
//     ProxyServer=http=a:80;https=b:443
// An empty value name reads the key's default value, written "@".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::registry {

enum class Root { CurrentUser, LocalMachine };

// Longest text value handed out; a longer one is cut.
inline constexpr std::size_t kMaxValueLength = 64 * 1024;

bool KeyExists(Root root, std::string_view keyPath);
// None when the key or value is missing or the value is a number.
std::optional<std::string> ReadString(Root root, std::string_view keyPath, std::string_view name);
// None when the key or value is missing or the value is not "dword:" with 1 to 8 hex digits.
std::optional<std::uint32_t> ReadDword(Root root, std::string_view keyPath, std::string_view name);

// Sets a text value, creating the folder (0700), file (0600) and key as needed; the value is
// kept in quotes, so that it reads back as text whatever it holds. False when it cannot be
// written or the key, name or value would not stay on one line.
bool WriteString(Root root, std::string_view keyPath, std::string_view name, std::string_view value);


}  // namespace platform::registry
