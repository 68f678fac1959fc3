#pragma once

#include <string_view>

namespace sharing {

// One line "<program>: <text>" on standard output, at once: a test or a script reads it
// while the program runs. Never given a password or a session code.
void PrintLine(std::string_view program, std::string_view text);

}  // namespace sharing
