#pragma once

#include <string>
#include <string_view>

namespace platform {

// Writes text as the whole of path, readable and writable by its owner only (mode 0600 on
// Linux; on Windows the file takes the access list of its folder, which must be the user's
// private one). It is written beside its place and renamed over it, so a reader sees the old
// text or the new one, never half. False with error set (naming the file, never the text).
bool WritePrivateFile(const std::string& path, std::string_view text, std::string& error);

}  // namespace platform
