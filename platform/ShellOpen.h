#pragma once

#include <string>

namespace platform {

// The desktop's "open" action on a file or URL: runs "xdg-open <target>" from PATH with an
// argument vector (no shell sees the target). Returns 0, or the errno when xdg-open cannot be
// started; the opener's own outcome is not awaited.
int ShellOpen(const std::string& target);

}  // namespace platform
