#pragma once

#include <QString>
#include <optional>

namespace launcher {

// What the user reads when the desktop's opener (xdg-open) ended with the given wait status
// without showing the page; none when it showed it.
std::optional<QString> OpenerFailureText(int waitStatus);

}  // namespace launcher
