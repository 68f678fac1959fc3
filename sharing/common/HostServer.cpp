/*
 * Starts the host server when its window cannot be found. It then checks for that window every 100
 * ms, and those same steps wait on the stop eventfd, until the window appears, a stop arrives or
 * kHostStartLimit passes.
 */
#include "sharing/common/HostServer.h"

#include <poll.h>

#include <array>

#include "platform/NamedWindow.h"
#include "platform/StartProgram.h"
#include "runtime/HostWindow.h"

namespace sharing {

namespace {

constexpr char kHostProgram[] = "corvane";
constexpr int kPollStepMs = 100;

bool HostWindowThere() { return platform::NamedWindow::Find(hostwindow::kClass, hostwindow::kTitle); }

}  // namespace

std::string EnsureHostServer(const std::filesystem::path& programDir, int stopFd) {
    // A window already there means the server runs, so nothing is started.
    if (HostWindowThere()) return {};
    const std::array dirs{programDir};
    if (const int error = platform::StartProgram(kHostProgram, {}, dirs); error != 0)
        return "The host server is not running and cannot be started: " + platform::SystemErrorText(error) + ".";
    const auto end = std::chrono::steady_clock::now() + kHostStartLimit;
    while (std::chrono::steady_clock::now() < end) {
        if (HostWindowThere()) return {};
        pollfd stop{stopFd, POLLIN, 0};
        // The stop fd is only polled, not read, so the stop stays pending for the caller's later
        // checks.
        if (::poll(&stop, 1, kPollStepMs) > 0) return "Stopped before the host server had started.";
    }
    return "The host server is not running: it was started but did not come up within " +
           std::to_string(kHostStartLimit.count()) + " seconds.";
}

}  // namespace sharing
