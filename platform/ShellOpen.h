#pragma once

#include <string>

#include "platform/StartProgram.h"

namespace platform {

// The desktop's "open" action on a file or URL; the target is passed as one whole name, never
// split or read by a shell. Linux: runs "xdg-open <target>" from PATH with an argument vector
// and does not await the opener's own outcome. Windows: ShellExecuteEx's "open" verb, which has
// decided when it returns (a missing file or no program for its type is an error then).
// Returns 0, or the error as StartProgram gives it (ENOENT for a missing xdg-open or file).
int ShellOpen(const std::string& target);
// As ShellOpen, for a caller that learns the opener's outcome: on Linux the opener is returned,
// its exit status read when it ends; on Windows the outcome is already in error and no program
// is returned.
StartOutcome ShellOpenWatched(const std::string& target);

}  // namespace platform
