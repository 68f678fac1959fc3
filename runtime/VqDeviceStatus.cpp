/*
 * Keeps a status for each application SID and uses it to decide when to close the host window.
 * SetAppSIDStatus and GetAppSIDStatus check the SID's range. CountActiveUsers counts logged-in
 * slots plus the launcher window. ShutdownCorvane posts the close only after an earlier call that
 * also found no users has armed it.
 */
#include <cstdio>

#include "platform/NamedWindow.h"
#include "runtime/HostWindow.h"
#include "runtime/VqDevice.h"
#include "runtime/VqLog.h"

namespace {

bool ValidSid(int sid) { return sid >= 0 && static_cast<std::size_t>(sid) < VqDevice::kAppStatusCount; }

}  // namespace

void VqDevice::SetAppSIDStatus(int sid, std::int32_t value) {
    if (!ValidSid(sid)) {
        char text[96];
        std::snprintf(text, sizeof text, "Error AppSID out of bounds. AppSID=%d, Status Array Size=%d", sid,
                      static_cast<int>(kAppStatusCount));
        VqLog::GetInstance()->Log(text, 3);
        return;
    }
    m_nAppStatus[sid] = value;
}

// An out-of-range SID reads as 0 and is not logged.
std::int32_t VqDevice::GetAppSIDStatus(int sid) const { return ValidSid(sid) ? m_nAppStatus[sid] : 0; }

int VqDevice::CountActiveUsers() const {
    int users = 0;
    for (std::int32_t status : m_nAppStatus)
        if (status == kAppStatusLoggedIn) ++users;
    // A launcher window that is found counts as one more user.
    if (platform::NamedWindow::Find(hostwindow::kLauncherClass, hostwindow::kLauncherTitle)) ++users;
    return users;
}

void VqDevice::ShutdownCorvane() {
    if (CountActiveUsers() != 0) return;
    // The first call that finds no users only arms the shutdown; a later call that still finds
    // none posts the close.
    if (!m_bShutdownArmed) {
        m_bShutdownArmed = 1;
        return;
    }
    const auto delivery = platform::NamedWindow::PostCommand(hostwindow::kClass, hostwindow::kTitle, hostwindow::kCloseCommand);
    using Delivery = platform::NamedWindow::Delivery;
    const char* outcome = delivery == Delivery::Delivered ? "delivered"
                          : delivery == Delivery::NoWindow ? "no window"
                          : delivery == Delivery::Busy     ? "the window is busy"
                                                           : "failed";
    VqLog::GetInstance()->Log("VqDevice::ShutdownCorvane posted close to the host window: ", outcome, 3);
}
