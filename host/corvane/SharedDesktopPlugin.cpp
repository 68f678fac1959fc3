#include "host/corvane/SharedDesktopPlugin.h"

#include <cstdint>
#include <cstring>

#include "dsclient/ChannelLayout.h"
#include "dsclient/DsClientExports.h"

SharedDesktopPlugin::~SharedDesktopPlugin() {
    // The listener runs code of the library: it must end before the library goes.
    Stop();
}

bool SharedDesktopPlugin::Start(VqDevice& device) {
    // Opened before the library opens it and held while the listener runs: any process of the
    // user may unlink the name, and an event made again under it would reach no listener.
    const auto name = dschannel::ObjectName(dschannel::kAppName, dschannel::kMsgTerminateSuffix);
    int error = 0;
    m_terminate = platform::NamedEvent::Open(name, false, &error);
    if (!m_terminate) {
        m_error = "cannot open " + name + ": " + std::strerror(error);
        return false;
    }
    if (!m_library.Open(kDsClientLibrary)) {
        m_error = m_library.Error();
        return false;
    }
    const auto load = m_library.Function<LoadListenerFn>(kLoadListenerName);
    if (load == nullptr) {
        m_error = m_library.Error();
        return false;
    }
    const std::uintptr_t handle = load(&device);
    if (handle == 0) {
        m_error = "the listener thread could not be started";
        return false;
    }
    m_listener = handle;
    m_running = true;
    return true;
}

std::optional<int> SharedDesktopPlugin::Stop() {
    if (!m_running) return std::nullopt;
    m_running = false;
    if (!m_terminate->Set()) {
        // Without its terminate event the listener cannot be ended; leave it to the process exit.
        m_error = "cannot signal the listener's terminate event";
        platform::modulethread::Detach(m_listener);
        return std::nullopt;
    }
    const auto result = platform::modulethread::Join(m_listener);
    if (!result) return std::nullopt;
    return static_cast<int>(*result);
}
