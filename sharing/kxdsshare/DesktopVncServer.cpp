/*
 * Picks the VNC server for the desktop this process runs in and starts it as a child program that
 * only this machine can reach. Choose checks the environment and PATH. Start prepares each kind's
 * files (an empty config and a socket path for wayvnc; a password file and a free loopback port
 * for the X11 scraper), then starts the server with its log in the private runtime folder. The
 * object keeps these files and the child while the share runs, and Describe hands the port or
 * socket on.
 */
#include "sharing/kxdsshare/DesktopVncServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include "platform/ObjectNames.h"
#include "platform/UniqueFd.h"
#include "sharing/common/ProgramPath.h"
#include "tools/kxds/Endpoint.h"

namespace sharing {

namespace {

// Debian's x0vncserver is a wrapper that goes to the background and copies the password file
// to /tmp: its scraping server itself, X0tigervnc, is run instead where it is installed.
constexpr std::array<const char*, 2> kX11Servers{"X0tigervnc", "x0vncserver"};
constexpr char kWaylandServer[] = "wayvnc";
constexpr char kVncPasswd[] = "vncpasswd";

// A variable that is set but empty counts as unset.
bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// The first of kX11Servers found on PATH, in that order, so X0tigervnc is chosen where both exist;
// null when neither is found.
const char* X11Server() {
    const auto found =
        std::find_if(kX11Servers.begin(), kX11Servers.end(), [](const char* name) { return OnPath(name); });
    return found == kX11Servers.end() ? nullptr : *found;
}

// Creates or empties the file with owner-only access. O_NOFOLLOW makes the open fail if the path
// is a symbolic link.
bool WriteEmptyPrivateFile(const std::filesystem::path& path) {
    const platform::UniqueFd file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
    return static_cast<bool>(file);
}

}  // namespace

std::optional<DesktopVncServer::Kind> DesktopVncServer::Choose(std::string& problem) {
    // A Wayland session may run X programs too, but its X display shows only those.
    if (Set("WAYLAND_DISPLAY")) {
        if (OnPath(kWaylandServer)) return Kind::Wayland;
        problem = "No VNC server program for a Wayland desktop: install the package wayvnc.";
        return std::nullopt;
    }
    if (!Set("DISPLAY")) {
        problem = "There is no desktop to share: no display is set (DISPLAY or WAYLAND_DISPLAY).";
        return std::nullopt;
    }
    if (!X11Server()) {
        problem = "No VNC server program: install the package tigervnc-scraping-server (x0vncserver).";
        return std::nullopt;
    }
    if (!OnPath(kVncPasswd)) {
        problem = "No vncpasswd to write the session code with: install tigervnc-tools.";
        return std::nullopt;
    }
    return Kind::X11;
}

std::optional<DesktopVncServer> DesktopVncServer::Start(Kind kind, std::string_view program, std::string_view code,
                                                        std::string& failure) {
    // Members are set as each part is made, so an early return destroys a partial server, and its
    // destructor removes whichever files were set.
    DesktopVncServer server;
    server.m_kind = kind;
    const auto dir = platform::ObjectNames::RuntimeSubdir(program);
    if (!dir) {
        failure = "The VNC server cannot be started: there is no private runtime folder.";
        return std::nullopt;
    }
    const std::filesystem::path folder(*dir);
    std::vector<std::string> argv;
    std::filesystem::path log;
    if (kind == Kind::Wayland) {
        // Named after this process: two shares never meet on one socket.
        const std::string stem = std::string(kWaylandServer) + "-" + std::to_string(::getpid());
        server.m_socket = folder / (stem + ".sock");
        server.m_config = folder / (stem + ".config");
        std::error_code ignored;
        // A socket left at this path by an earlier process with the same pid is removed first.
        std::filesystem::remove(server.m_socket, ignored);
        if (!WriteEmptyPrivateFile(server.m_config)) {
            failure = "The VNC server cannot be started: its settings file cannot be written.";
            return std::nullopt;
        }
        argv = {kWaylandServer, "-C", server.m_config.string(), "-u", server.m_socket.string()};
        log = folder / (std::string(kWaylandServer) + ".log");
    } else {
        server.m_passwordFile = VncPasswordFile::Write(program, code);
        server.m_port = kxds::FreePort(INADDR_LOOPBACK);
        // A port of 0 means none was found. The message names the step that failed, checking the
        // password file first.
        if (!server.m_passwordFile || server.m_port == 0) {
            failure = server.m_passwordFile ? "The VNC server cannot be started: no free port on 127.0.0.1."
                                            : "The session code cannot be written to a private VNC password file.";
            return std::nullopt;
        }
        // Expects that Choose found an X11 server and that DISPLAY is set, since both go straight
        // into argv. -localhost keeps the server on loopback, and VncAuth with the password file
        // makes viewers give the session code.
        argv = {X11Server(), "-display", std::getenv("DISPLAY"), "-localhost", "-rfbport",
                std::to_string(server.m_port), "-SecurityTypes", "VncAuth", "-PasswordFile",
                server.m_passwordFile->Path().string()};
        log = folder / "x0vncserver.log";
    }
    int error = 0;
    // The log is overwritten on each start.
    server.m_program = ChildProgram::Start(argv, log, error);
    if (!server.m_program) {
        failure = "The VNC server cannot be started: " + platform::SystemErrorText(error) + ".";
        return std::nullopt;
    }
    return server;
}

DesktopVncServer::~DesktopVncServer() {
    m_program.reset();  // ends it, bounded
    std::error_code ignored;
    // The socket and config are removed after the server has been ended; the password file is
    // removed by its own member's destructor.
    if (!m_socket.empty()) std::filesystem::remove(m_socket, ignored);
    if (!m_config.empty()) std::filesystem::remove(m_config, ignored);
}

void DesktopVncServer::Describe(ShareRequest& request, std::string_view code) const {
    request.vncPort = m_port;
    request.vncSocket = m_socket;
    // Only a Wayland share carries the code, for the gate that asks viewers for it. On X11 the
    // port is set, the socket stays empty and the server itself asks.
    if (m_kind == Kind::Wayland) request.code = code;
}

std::string DesktopVncServer::EndedText() const {
    return m_kind == Kind::Wayland
               ? "The VNC server ended: the desktop session is gone, or wayvnc failed (it shares the desktops of "
                 "compositors built on wlroots, such as sway)."
               : "The VNC server ended: the desktop session is gone, or x0vncserver failed.";
}

}  // namespace sharing
