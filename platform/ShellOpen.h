#pragma once

#include <string>

namespace platform {

// The desktop's "open" action on a file or URL: runs "xdg-open <target>" from PATH with an
// argument vector (no shell sees the target). False when xdg-open cannot be started; the
// program's own outcome is not awaited.
bool ShellOpen(const std::string& target);

}  // namespace platform
