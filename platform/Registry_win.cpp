/*
 * Reads and writes the real registry through the wide-character API, converting key paths, names
 * and values with WideText and NarrowText. Every call refuses an empty key path, and KeyPath drops
 * trailing backslashes first. Reads ask RegGetValueW for one exact type, RRF_RT_REG_SZ or
 * RRF_RT_REG_DWORD, so text read as a number, or a number read as text, gives none.
 */
#include <windows.h>

#include <vector>

#include "platform/Registry.h"
#include "platform/WindowsText.h"

namespace platform::registry {

namespace {

HKEY RootKey(Root root) { return root == Root::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

// Key paths are written with a trailing backslash in places; the registry takes none.
std::wstring KeyPath(std::string_view keyPath) {
    while (!keyPath.empty() && keyPath.back() == '\\') keyPath.remove_suffix(1);
    return WideText(keyPath);
}

bool OneLine(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

}  // namespace

bool KeyExists(Root root, std::string_view keyPath) {
    if (keyPath.empty()) return false;
    HKEY key = nullptr;
    // The key counts as present only if it opens for reading; it is closed again at once.
    if (::RegOpenKeyExW(RootKey(root), KeyPath(keyPath).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
}

std::optional<std::string> ReadString(Root root, std::string_view keyPath, std::string_view name) {
    if (keyPath.empty()) return std::nullopt;
    const std::wstring path = KeyPath(keyPath);
    const std::wstring value = WideText(name);
    DWORD bytes = 0;
    // The first call passes no buffer and only learns the size in bytes, terminator included.
    if (::RegGetValueW(RootKey(root), path.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // One spare zero-filled wchar_t beyond the reported size: 10 bytes (four characters and a
    // null) become 6 elements, and 12 bytes are offered.
    std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    // If the value grew between the two calls, this call fails and the read gives none.
    if (::RegGetValueW(RootKey(root), path.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr, text.data(), &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // The view stops at the first null, so the spare zeros are not copied.
    std::string out = NarrowText(std::wstring_view(text.data()));
    // The limit counts narrow characters after conversion.
    if (out.size() > kMaxValueLength) out.resize(kMaxValueLength);
    return out;
}

std::optional<std::uint32_t> ReadDword(Root root, std::string_view keyPath, std::string_view name) {
    if (keyPath.empty()) return std::nullopt;
    DWORD number = 0;
    // The buffer holds exactly one DWORD, and RegGetValueW is told its size in bytes.
    DWORD bytes = sizeof number;
    if (::RegGetValueW(RootKey(root), KeyPath(keyPath).c_str(), WideText(name).c_str(), RRF_RT_REG_DWORD, nullptr,
                       &number, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    return number;
}

bool WriteString(Root root, std::string_view keyPath, std::string_view name, std::string_view value) {
    // One contract on both systems: what the Linux stand-in cannot keep on one line is refused.
    if (keyPath.empty() || !OneLine(keyPath) || !OneLine(name) || !OneLine(value)) return false;
    const std::wstring text = WideText(value);
    // The size is in bytes and includes the terminating null: "abc" is sent as 4 × 2 = 8 bytes.
    return ::RegSetKeyValueW(RootKey(root), KeyPath(keyPath).c_str(), WideText(name).c_str(), REG_SZ, text.c_str(),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

}  // namespace platform::registry
