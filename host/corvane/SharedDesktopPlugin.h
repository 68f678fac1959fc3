#pragma once

#include <optional>
#include <string>

#include "platform/DynamicLibrary.h"
#include "platform/ModuleThread.h"
#include "platform/NamedEvent.h"

class VqDevice;

// The shared-desktop plug-in as the host runs it: loaded, its listener started with the
// host's device, and at the end the listener stopped by its terminate event, which the host
// holds from before the load, and joined.
class SharedDesktopPlugin {
public:
    SharedDesktopPlugin() = default;
    ~SharedDesktopPlugin();
    SharedDesktopPlugin(const SharedDesktopPlugin&) = delete;
    SharedDesktopPlugin& operator=(const SharedDesktopPlugin&) = delete;

    // False with Error() set when the library or its listener cannot be started.
    bool Start(VqDevice& device);
    // Signals the terminate event and waits for the listener: its exit code, or none when it
    // was not running or could not be joined.
    std::optional<int> Stop();

    const std::string& Error() const { return m_error; }

private:
    std::optional<platform::NamedEvent> m_terminate;
    platform::DynamicLibrary m_library;
    platform::modulethread::Handle m_listener = 0;
    bool m_running = false;
    std::string m_error;
};
