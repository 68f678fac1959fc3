#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sharing/common/ChildProgram.h"
#include "sharing/common/VncPasswordFile.h"
#include "sharing/kxdsshare/ShareSession.h"

namespace sharing {

// The VNC server that shares this session's live desktop, on this machine only. On X11,
// x0vncserver on 127.0.0.1 asks viewers for the session code itself. On Wayland, wayvnc can
// ask for a password only over TLS that viewers would have to trust first, so it listens on a
// socket in this user's private folder, and a gate asks for the code (see ViewerGate).
class DesktopVncServer {
public:
    enum class Kind { X11, Wayland };

    // The kind of this session's desktop; none, with why, when there is no desktop or its
    // server is not installed.
    static std::optional<Kind> Choose(std::string& problem);
    // Started for program's private runtime folder with the session code; none, with why.
    static std::optional<DesktopVncServer> Start(Kind kind, std::string_view program, std::string_view code,
                                                 std::string& failure);
    DesktopVncServer(DesktopVncServer&&) noexcept = default;
    DesktopVncServer& operator=(DesktopVncServer&&) noexcept = default;
    ~DesktopVncServer();

    // Readable once the server has ended.
    int ExitFd() const { return m_program->ExitFd(); }
    // Tells a share where to carry viewers.
    void Describe(ShareRequest& request, std::string_view code) const;
    // Why sharing ended when the server did.
    std::string EndedText() const;

private:
    DesktopVncServer() = default;

    Kind m_kind = Kind::X11;
    int m_port = 0;
    std::filesystem::path m_socket;  // Wayland: where wayvnc listens
    std::filesystem::path m_config;  // Wayland: an empty one, so the user's own is not read
    std::optional<VncPasswordFile> m_passwordFile;
    std::optional<ChildProgram> m_program;
};

}  // namespace sharing
