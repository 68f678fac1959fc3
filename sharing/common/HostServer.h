#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace sharing {

// How long the host server has to show its window once started.
inline constexpr std::chrono::seconds kHostStartLimit{10};

// Makes sure the host server runs: when its window is missing it is started, as the launcher
// does, from programDir, and waited for until its window is there, stopFd turns readable or
// kHostStartLimit has passed. Empty when it runs, else why not, as the user reads it.
std::string EnsureHostServer(const std::filesystem::path& programDir, int stopFd);

}  // namespace sharing
