#pragma once

#include <string>

#include "platform/StartProgram.h"

namespace platform {

// The desktop's "open" action on a file or URL: runs "xdg-open <target>" from PATH with an
// argument vector (no shell sees the target). Returns 0, or the errno when xdg-open cannot be
// started; the opener's own outcome is not awaited.
int ShellOpen(const std::string& target);
// As ShellOpen, for a caller that learns the opener's outcome (its exit status) when it ends.
StartOutcome ShellOpenWatched(const std::string& target);

}  // namespace platform
