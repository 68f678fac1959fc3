#pragma once
// A real desktop for desktop-sharing tests: a headless VNC X server (Xvnc) on 127.0.0.1 that
// asks for a password, one frame of it saved as JPEG by vncsnapshot, the JPEG's size read back,
// and a socat forwarder that stands in for a reflector between a viewer and the desktop. Every
// program is started on 127.0.0.1 and stopped by its pid.
#include <string.h>
#include <sys/random.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/peer/PeerProcess.h"

namespace peers {

inline constexpr auto kSnapshotLimit = 30s;

struct ImageSize {
    int width = 0;
    int height = 0;
    bool operator==(const ImageSize&) const = default;
};

// A VNC password file (vncpasswd -f) at path, mode 0600, for password; false when it could not
// be made. The password reaches vncpasswd through a pipe, never a file or an argument.
inline bool MakeVncPasswordFile(const fs::path& path, std::string_view password) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file < 0) return false;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        ::close(file);
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipeFds[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, file, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("vncpasswd"), const_cast<char*>("-f"), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(file);
    // A few bytes and their end: the pipe takes them without blocking. Its read end stays open
    // here until then, so that a vncpasswd gone early cannot raise SIGPIPE in the test.
    const bool written = rc == 0 && ::write(pipeFds[1], password.data(), password.size()) ==
                                        static_cast<ssize_t>(password.size());
    ::close(pipeFds[1]);
    ::close(pipeFds[0]);
    if (rc != 0) {
        std::fprintf(stderr, "peers: cannot start vncpasswd: %s\n", std::strerror(rc));
        return false;
    }
    int status = -1;
    const auto end = std::chrono::steady_clock::now() + kReadyLimit;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    std::error_code ec;
    return written && WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::file_size(path, ec) > 0 && !ec;
}

// Xvnc on display :N (picked free) with its RFB port on 127.0.0.1 only, no X over TCP, and VNC
// password authentication with a random password of its own (PasswordFile() holds it, for
// viewers). The root window is painted with a grid so a frame of it is neither blank nor uniform.
class Xvnc {
public:
    static std::unique_ptr<Xvnc> Start(int width, int height) {
        constexpr int kAttempts = 5;
        auto x = std::unique_ptr<Xvnc>(new Xvnc());
        if (!x->m_dir.Valid() || !x->MakePassword()) return nullptr;
        // Spread parallel tests over the displays so they rarely try the same one.
        int next = static_cast<int>((::getpid() + std::chrono::steady_clock::now().time_since_epoch().count()) %
                                    kDisplayCount);
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            x->m_display = -1;
            for (int i = 0; i < kDisplayCount && x->m_display < 0; ++i, ++next) {
                const int n = kFirstDisplay + next % kDisplayCount;
                std::error_code ec;
                if (!fs::exists(LockPath(n), ec) && !fs::exists(SocketPath(n), ec)) x->m_display = n;
            }
            x->m_port = FreePort();
            if (x->m_display < 0 || x->m_port <= 0) return nullptr;
            // Xvnc has no "pick a port" value (0 means 5900 + display): the port is picked here,
            // and a clash (port or display taken meanwhile) ends Xvnc, so the loop tries again.
            // -AlwaysShared: a second viewer (a snapshot) must not disconnect the first.
            auto proc = Process::Start({"Xvnc", x->Display(), "-geometry", std::to_string(width) + "x" + std::to_string(height),
                                        "-rfbport", std::to_string(x->m_port), "-interface", "127.0.0.1",
                                        "-SecurityTypes", "VncAuth", "-PasswordFile", x->PasswordFile().string(),
                                        "-nolisten", "tcp", "-AlwaysShared"},
                                       x->LogPath());
            if (!proc) return nullptr;
            x->m_proc = std::move(*proc);
            if (x->m_proc.WaitListening(x->m_port)) {
                x->m_pid = x->m_proc.Pid();
                x->Paint();
                return x;
            }
            std::fprintf(stderr, "peers: Xvnc %s not ready on port %d (attempt %d):\n%s\n", x->Display().c_str(),
                         x->m_port, attempt + 1, Tail(x->LogPath()).c_str());
            x->m_proc.Stop();
        }
        return nullptr;
    }

    ~Xvnc() {
        m_proc.Stop();
        // A killed Xvnc leaves its lock and socket; remove them only while the lock still names
        // our server (after a clean exit another server may already own the display).
        std::error_code ec;
        if (m_pid > 0 && std::atoi(ReadText(LockPath(m_display)).c_str()) == m_pid) {
            fs::remove(SocketPath(m_display), ec);
            fs::remove(LockPath(m_display), ec);
        }
    }
    Xvnc(const Xvnc&) = delete;
    Xvnc& operator=(const Xvnc&) = delete;

    int Port() const { return m_port; }
    int DisplayNumber() const { return m_display; }
    std::string Display() const { return ":" + std::to_string(m_display); }
    Process& Proc() { return m_proc; }
    fs::path LogPath() const { return m_dir.Path() / "xvnc.log"; }
    // The desktop's password as vncpasswd -f writes it (vncsnapshot -passwd reads it).
    fs::path PasswordFile() const { return m_dir.Path() / "passwd"; }
    static fs::path LockPath(int n) { return "/tmp/.X" + std::to_string(n) + "-lock"; }
    static fs::path SocketPath(int n) { return "/tmp/.X11-unix/X" + std::to_string(n); }

private:
    static constexpr int kFirstDisplay = 20;  // below: displays a person's sessions commonly use
    static constexpr int kDisplayCount = 80;

    // VNC passwords are eight characters at most.
    static constexpr std::size_t kPasswordLength = 8;

    Xvnc() : m_dir("vqxvnc-") {}

    // A random password, kept only in the password file.
    bool MakePassword() {
        static constexpr std::string_view kAlphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";  // 64: no bias
        std::array<unsigned char, kPasswordLength> bits{};
        if (::getrandom(bits.data(), bits.size(), 0) != static_cast<ssize_t>(bits.size())) return false;
        std::array<char, kPasswordLength> password{};
        for (std::size_t i = 0; i < bits.size(); ++i) password[i] = kAlphabet[bits[i] % kAlphabet.size()];
        const bool made = MakeVncPasswordFile(PasswordFile(), std::string_view(password.data(), password.size()));
        ::explicit_bzero(password.data(), password.size());
        ::explicit_bzero(bits.data(), bits.size());
        return made;
    }

    // Blue with a yellow line every 16 pixels instead of plain black, so a frame shows where it came
    // from and a viewer that waits for a non-blank frame finishes. Best effort: black works too.
    void Paint() {
        const fs::path log = m_dir.Path() / "xsetroot.log";
        if (RunCommand({"xsetroot", "-display", Display(), "-mod", "16", "16", "-fg", "#f0c020", "-bg", "#2a6fb0"},
                       log, kReadyLimit) != 0)
            std::fprintf(stderr, "peers: the desktop %s stays unpainted:\n%s\n", Display().c_str(), Tail(log).c_str());
    }

    TempDir m_dir;  // declared first: removed after the server has stopped
    Process m_proc;
    pid_t m_pid = -1;  // the server's pid, kept after it has been reaped
    int m_display = -1;
    int m_port = -1;
};

// One frame of the VNC server at host::port (a raw port, not a display number) saved to outPath
// as JPEG, logging in with passwordFile (e.g. Xvnc::PasswordFile()); false when vncsnapshot
// failed (a wrong password too) or did not finish within limit (it is then killed).
// Raw encoding: with its default list (tight among them) vncsnapshot skips a zero-size rectangle
// of the update ("Zero size rect - ignoring") and then waits forever; raw ends promptly.
// -allowblank: the default waits, also forever, for a frame that is not all black.
inline bool Snapshot(const std::string& host, int port, const fs::path& outPath, const fs::path& passwordFile,
                     std::chrono::milliseconds limit = kSnapshotLimit) {
    std::error_code ec;
    fs::remove(outPath, ec);
    const fs::path log = outPath.string() + ".log";
    const int code = RunCommand({"vncsnapshot", "-quiet", "-allowblank", "-encodings", "raw", "-passwd",
                                 passwordFile.string(), host + "::" + std::to_string(port), outPath.string()},
                                log, limit);
    if (code != 0) {
        std::fprintf(stderr, "peers: vncsnapshot %s::%d ended with %d:\n%s\n", host.c_str(), port, code,
                     Tail(log).c_str());
        return false;
    }
    return fs::file_size(outPath, ec) > 0 && !ec;
}

// Width and height from a JPEG's frame header (any SOFn: baseline, progressive, ...); none when
// the file does not start with SOI (FFD8), does not end with EOI (FFD9), or has no frame header
// before its first scan.
inline std::optional<ImageSize> JpegSize(const fs::path& path) {
    const std::string d = ReadText(path);
    const auto at = [&d](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(d[i])); };
    const auto be16 = [&at](std::size_t i) { return static_cast<int>(at(i) << 8 | at(i + 1)); };
    if (d.size() < 4 || be16(0) != 0xFFD8 || be16(d.size() - 2) != 0xFFD9) return std::nullopt;
    std::size_t i = 2;
    while (i + 4 <= d.size()) {
        if (at(i) != 0xFF) return std::nullopt;
        const unsigned marker = at(i + 1);
        if (marker == 0xFF) {  // fill byte before a marker
            ++i;
            continue;
        }
        const std::size_t len = static_cast<std::size_t>(be16(i + 2));  // counts itself, not the marker
        if (len < 2 || i + 2 + len > d.size()) return std::nullopt;
        // C4 (DHT), C8 (JPG) and CC (DAC) share the range but are not frame headers.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (len < 8) return std::nullopt;
            const ImageSize size{be16(i + 7), be16(i + 5)};  // precision, then height, then width
            return size.width > 0 && size.height > 0 ? std::optional(size) : std::nullopt;
        }
        if (marker == 0xDA) return std::nullopt;  // a scan before any frame header
        i += 2 + len;
    }
    return std::nullopt;
}

// socat forwarding every connection to 127.0.0.1:listen on to 127.0.0.1:target (fork mode).
// listenPort 0: a free port, picked again when another process took it first.
class Socat {
public:
    static std::unique_ptr<Socat> Start(int targetPort, int listenPort = 0) {
        constexpr int kAttempts = 3;
        auto s = std::unique_ptr<Socat>(new Socat());
        if (!s->m_dir.Valid()) return nullptr;
        for (int attempt = 0; attempt < (listenPort ? 1 : kAttempts); ++attempt) {
            s->m_port = listenPort ? listenPort : FreePort();
            if (s->m_port <= 0) return nullptr;
            auto proc = Process::Start({"socat", "TCP-LISTEN:" + std::to_string(s->m_port) + ",bind=127.0.0.1,reuseaddr,fork",
                                        "TCP:127.0.0.1:" + std::to_string(targetPort)},
                                       s->LogPath());
            if (!proc) return nullptr;
            s->m_proc = std::move(*proc);
            if (s->m_proc.WaitListening(s->m_port)) return s;
            std::fprintf(stderr, "peers: socat not ready on port %d (attempt %d):\n%s\n", s->m_port, attempt + 1,
                         Tail(s->LogPath()).c_str());
            s->m_proc.Stop();
        }
        return nullptr;
    }
    int Port() const { return m_port; }
    Process& Proc() { return m_proc; }
    fs::path LogPath() const { return m_dir.Path() / "socat.log"; }

private:
    Socat() : m_dir("vqsocat-") {}
    TempDir m_dir;  // declared first: removed after socat has stopped
    Process m_proc;
    int m_port = -1;
};

}  // namespace peers
