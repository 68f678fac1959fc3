#pragma once

// The conferencing program's recent-file list, which the launcher only reads.
#include <cstddef>
#include <string>
#include <vector>

namespace launcher {

inline constexpr char kRecentFileKey[] = "Software\\Quellmark\\Plovant\\Recent File List";
inline constexpr int kMaxRecentFiles = 16;
// A value is read into at most this many characters (code points, not bytes).
inline constexpr std::size_t kMaxRecentFileChars = 255;

// "File1", "File2", ... up to the first missing or empty value, at most kMaxRecentFiles. A value
// is cut after kMaxRecentFileChars UTF-8 characters, never inside one; a byte that starts no
// well-formed character counts as one and is kept as it is, so a name in another encoding
// still reaches kx byte for byte.
std::vector<std::string> ReadRecentFiles();

}  // namespace launcher
