/*
 * Stands in for the registry on Linux with one INI file per root, read and written through
 * Profile. Directory picks the folder from VQ_REGISTRY_DIR or the home directory, RootFile picks
 * the file for a root, and Find looks a value up in the key path's section, reading an empty name
 * as "@". Text and numbers share one file: an unquoted value beginning "dword:" in any case is a
 * number. ReadString refuses numbers, and WriteString quotes every value so it reads back as text.
 */
#include "platform/Registry.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/Profile.h"

namespace platform::registry {
namespace {

constexpr const char* kDirVariable = "VQ_REGISTRY_DIR";
constexpr const char* kDefaultDir = ".config/tembrix/registry";
constexpr std::string_view kDwordPrefix = "dword:";
constexpr std::size_t kMaxDwordDigits = 8;
constexpr std::string_view kDefaultValueName = "@";

std::filesystem::path HomeDir() {
    // HOME wins when set and not empty; otherwise the effective user's password entry gives the
    // home folder.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buffer(16 * 1024);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_dir;
    // With no home known the path is empty, and Directory then yields the default folder relative
    // to the working directory.
    return {};
}

std::filesystem::path Directory() {
    if (const char* dir = std::getenv(kDirVariable); dir && *dir) return dir;
    return HomeDir() / kDefaultDir;
}

bool IsDword(const ProfileLookup& found) {
    // A quoted value is always text, even when it reads "dword:…"; the prefix is matched without
    // regard to case, so "DWORD:1" counts as a number.
    if (!found.value || found.quoted || found.value->size() < kDwordPrefix.size()) return false;
    for (std::size_t i = 0; i < kDwordPrefix.size(); ++i) {
        const char c = (*found.value)[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kDwordPrefix[i]) return false;
    }
    return true;
}

// The file that holds a root's keys.
std::filesystem::path RootFile(Root root) {
    return Directory() / (root == Root::CurrentUser ? "HKEY_CURRENT_USER.ini" : "HKEY_LOCAL_MACHINE.ini");
}

ProfileLookup Find(Root root, std::string_view keyPath, std::string_view name) {
    // An empty key path finds nothing: value stays empty and sectionFound stays false.
    if (keyPath.empty()) return {};
    if (name.empty()) name = kDefaultValueName;
    return Profile(RootFile(root)).Find(keyPath, name, kMaxValueLength, SectionNames::KeyPaths);
}

}  // namespace

bool KeyExists(Root root, std::string_view keyPath) {
    if (keyPath.empty()) return false;
    // A key name no value can have, so only the section is looked for.
    return Profile(RootFile(root)).Find(keyPath, {}, 0, SectionNames::KeyPaths).sectionFound;
}

std::optional<std::string> ReadString(Root root, std::string_view keyPath, std::string_view name) {
    ProfileLookup found = Find(root, keyPath, name);
    if (!found.value || IsDword(found)) return std::nullopt;
    return std::move(found.value);
}

bool WriteString(Root root, std::string_view keyPath, std::string_view name, std::string_view value) {
    if (keyPath.empty()) return false;
    if (name.empty()) name = kDefaultValueName;
    std::error_code ec;
    const std::filesystem::path file = RootFile(root);
    if (!std::filesystem::exists(file.parent_path(), ec)) {
        // Errors are gathered in ec and not reported here; owner_all (0700) is set on the registry
        // folder itself, and folders above it that create_directories makes keep the default mode.
        std::filesystem::create_directories(file.parent_path(), ec);
        std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all, ec);
    }
    // The quotes make IsDword reject the stored value, so writing "dword:1" reads back through
    // ReadString as text and not through ReadDword.
    return Profile(file).WriteString(keyPath, name, "\"" + std::string(value) + "\"");
}

std::optional<std::uint32_t> ReadDword(Root root, std::string_view keyPath, std::string_view name) {
    const ProfileLookup found = Find(root, keyPath, name);
    if (!IsDword(found)) return std::nullopt;
    const std::string_view digits = std::string_view(*found.value).substr(kDwordPrefix.size());
    // One to eight hex digits always fit in 32 bits, so the shifts below cannot drop digits.
    if (digits.empty() || digits.size() > kMaxDwordDigits) return std::nullopt;
    std::uint32_t number = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        // Each digit shifts the total by one hex place: "dword:0000001A" gives 1, then 1<<4 | 10 =
        // 26.
        number = (number << 4) | static_cast<std::uint32_t>(digit);
    }
    return number;
}

}  // namespace platform::registry
