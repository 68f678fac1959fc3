#pragma once
// A real Wayland desktop for the launcher's tests: weston with its headless backend, drawing
// with pixman so that its screen can be read back, on a socket of its own in a private runtime
// folder, and one frame of it saved as PNG by weston-screenshooter (weston allows that client
// only when started with --debug). Every program is stopped by its pid.
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/peer/PeerProcess.h"

namespace peers {

inline constexpr auto kScreenshotLimit = 15s;

class Weston {
public:
    // runtimeDir: a folder weston may keep its socket in; it is made private (0700), as
    // Wayland requires of XDG_RUNTIME_DIR.
    static std::unique_ptr<Weston> Start(const fs::path& runtimeDir, int width, int height) {
        std::error_code ec;
        fs::create_directories(runtimeDir, ec);
        if (ec || ::chmod(runtimeDir.c_str(), 0700) != 0) return nullptr;
        auto w = std::unique_ptr<Weston>(new Weston(runtimeDir));
        fs::remove(w->SocketPath(), ec);
        // No animations: a desktop that fades in, or windows that zoom open, are frames in
        // between that a picture may catch on a busy machine.
        const fs::path config = runtimeDir / "weston.ini";
        WriteText(config, "[shell]\nstartup-animation=none\nanimation=none\nclose-animation=none\n"
                          "focus-animation=none\n");
        auto proc = Process::Start({"weston", "--backend=headless-backend.so", "--use-pixman",
                                    "--width=" + std::to_string(width), "--height=" + std::to_string(height),
                                    "--socket=" + std::string(kSocketName), "--config=" + config.string(),
                                    "--idle-time=0", "--debug",
                                    "--log=" + w->LogPath().string()},
                                   w->OutputPath(), w->Env());
        if (!proc) return nullptr;
        w->m_proc = std::move(*proc);
        // Ready once the socket is there and the shell's client is on its way; the shell then
        // draws the desktop, so callers wait for the frames they need.
        const auto end = std::chrono::steady_clock::now() + kReadyLimit;
        while (std::chrono::steady_clock::now() < end && w->m_proc.Alive()) {
            if (fs::exists(w->SocketPath(), ec) && ReadText(w->LogPath()).find(kShellReady) != std::string::npos)
                return w;
            std::this_thread::sleep_for(kPollStep);
        }
        std::fprintf(stderr, "peers: weston not ready:\n%s\n%s\n", Tail(w->OutputPath()).c_str(),
                     Tail(w->LogPath()).c_str());
        return nullptr;
    }

    ~Weston() { m_proc.Stop(); }
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    // What a client needs to find this desktop.
    std::vector<std::string> Env() const {
        return {"XDG_RUNTIME_DIR=" + m_runtimeDir.string(), "WAYLAND_DISPLAY=" + std::string(kSocketName)};
    }
    fs::path SocketPath() const { return m_runtimeDir / kSocketName; }
    fs::path LogPath() const { return m_runtimeDir / "weston.log"; }
    fs::path OutputPath() const { return m_runtimeDir / "weston.out"; }
    Process& Proc() { return m_proc; }

    // One frame of the whole screen saved to outPath as PNG; false when the screenshooter
    // failed or did not finish within limit (it is then killed).
    bool Screenshot(const fs::path& outPath, std::chrono::milliseconds limit = kScreenshotLimit) {
        // weston-screenshooter names its file by the time and writes it into its working folder.
        const fs::path shots = m_runtimeDir / "shots";
        std::error_code ec;
        fs::remove_all(shots, ec);
        fs::create_directories(shots, ec);
        const fs::path log = m_runtimeDir / "screenshooter.log";
        std::vector<std::string> argv = {"/usr/bin/env", "-C", shots.string()};
        for (const auto& e : Env()) argv.push_back(e);
        argv.push_back("weston-screenshooter");
        auto proc = Process::Start(argv, log);
        const auto code = proc ? proc->WaitExit(limit) : std::nullopt;
        if (code != 0) {
            std::fprintf(stderr, "peers: weston-screenshooter failed:\n%s\n", Tail(log).c_str());
            return false;
        }
        for (const auto& entry : fs::directory_iterator(shots, ec))
            if (entry.path().extension() == ".png") {
                fs::rename(entry.path(), outPath, ec);
                return !ec;
            }
        return false;
    }

private:
    static constexpr const char* kSocketName = "wayland-vqtest";
    // Logged when weston starts the client that draws the panel and background.
    static constexpr const char* kShellReady = "weston-desktop-shell";

    explicit Weston(fs::path runtimeDir) : m_runtimeDir(std::move(runtimeDir)) {}

    fs::path m_runtimeDir;
    Process m_proc;
};

}  // namespace peers
