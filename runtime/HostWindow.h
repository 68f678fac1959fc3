#pragma once

// The host server's window, found by class and title by the launcher and the shared-desktop
// plug-in, the commands it takes, and the launcher's window, which counts as a user of the host.
#include <cstdint>

namespace hostwindow {

inline constexpr char kClass[] = "Corvane";
inline constexpr char kTitle[] = "Corvane";
// Posted when nothing uses the host any more: the host ends.
inline constexpr std::uint32_t kCloseCommand = 40001;
// Sent by the launcher when it ends normally.
inline constexpr std::uint32_t kLauncherClosedCommand = 40013;

inline constexpr char kLauncherClass[] = "TMainForm";
inline constexpr char kLauncherTitle[] = "startdeck";
// Posted to the running launcher by a second one that is refused: its window comes forward.
inline constexpr std::uint32_t kLauncherRaiseCommand = 40100;

}  // namespace hostwindow
