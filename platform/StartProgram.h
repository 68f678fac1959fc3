#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The shell's "open" of a program: starts it with an argument vector (no shell sees the
// arguments) and does not wait for it. A bare name is looked up in each of firstDirs, then on
// PATH. Returns 0, or the errno that kept it from starting (ENOENT for a missing program).
int StartProgram(std::string_view program, std::span<const std::string> args,
                 std::span<const std::filesystem::path> firstDirs = {});

// The system's text for an errno, as the user reads it.
std::string SystemErrorText(int error);

}  // namespace platform
