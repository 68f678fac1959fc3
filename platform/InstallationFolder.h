#pragma once

// Which folder a program works in: the installation folder, holding qix.ini, the logs and the
// keys. A program run from a folder of its own (a build's stage, a copy its user owns) works
// there. A system-wide installation keeps the programs and the defaults read-only and is
// marked by kSharedMark; each user then works in a folder of their own, made from those
// defaults at the first start and brought up to date when the installation changes.
#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kSettingsFileName = "qix.ini";
// Its text is the installation's version; a change brings every user's folder up to date.
inline constexpr std::string_view kSharedMark = "shared-installation";
// The user's folder is this one inside UserDataHome().
inline constexpr std::string_view kUserFolderName = "tembrix";
// Which version of the defaults a user's folder was last brought up to.
inline constexpr std::string_view kDefaultsStamp = ".defaults-version";
// Folders of the installation copied whole into a user's folder (report pages, help).
inline constexpr std::array<std::string_view, 2> kDefaultFolders = {"vclient", "doc"};
// No default file is larger; one that is counts as broken.
inline constexpr std::size_t kMaxDefaultFileBytes = 16 * 1024 * 1024;

// Makes the installation folder the current directory. In a system-wide installation that is
// the user's own folder, prepared first; otherwise the current folder when it holds qix.ini,
// else the program's own folder when that does, else the current one is left as it is (the
// device then looks for the folder in the registry). Empty on success, else what went wrong.
std::string EnterInstallationFolder();

// Prepares folder from the installation's defaults in installation: made (private) when
// missing; qix.ini copied when the user has none; on a new version the keys the user's file
// lacks are added (values the user set stay) and the default folders are copied anew.
// Serialised with other programs of this user. Empty on success, else what went wrong.
std::string PrepareUserFolder(const std::filesystem::path& installation, const std::filesystem::path& folder);

}  // namespace platform
