#pragma once

// Starting and stopping the programs that peer tests talk to: a free loopback port, a private
// temporary folder, a child process started from an argument vector and stopped by its pid,
// and the check that this very pid listens on 127.0.0.1:port.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace peers {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr auto kReadyLimit = 10s;
inline constexpr auto kStopGrace = 5s;
inline constexpr auto kPollStep = 10ms;

// A port the kernel has just called free (another process may take it before the peer binds:
// starters check that their own pid holds the listener and retry on a clash).
inline int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// True when process pid holds a socket listening on 127.0.0.1:port (reads /proc).
inline bool PidListensOn(pid_t pid, int port) {
    std::set<std::string> inodes;
    char want[16];
    std::snprintf(want, sizeof want, "0100007F:%04X", static_cast<unsigned>(port));
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);  // column titles
    while (std::getline(tcp, line)) {
        char local[64], remote[64], state[8];
        unsigned long inode = 0;
        if (std::sscanf(line.c_str(), " %*d: %63s %63s %7s %*s %*s %*s %*s %*s %lu", local, remote, state, &inode) == 4 &&
            std::string_view(local) == want && std::string_view(state) == "0A")  // 0A: LISTEN
            inodes.insert("socket:[" + std::to_string(inode) + "]");
    }
    if (inodes.empty()) return false;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkEc;
        const auto target = fs::read_symlink(entry.path(), linkEc);
        if (!linkEc && inodes.count(target.string())) return true;
    }
    return false;
}

// A fresh folder under the temporary directory, removed with everything in it. Mode 0755:
// peers that drop privileges when started as root (squid, nginx) must be able to enter it.
class TempDir {
public:
    explicit TempDir(const char* prefix = "vqpeer-") {
        std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
        if (::mkdtemp(pattern.data())) {
            m_path = pattern;
            ::chmod(m_path.c_str(), 0755);
        }
    }
    ~TempDir() {
        std::error_code ec;
        if (!m_path.empty()) fs::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool Valid() const { return !m_path.empty(); }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

inline std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool WriteText(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// A child process started with posix_spawnp: stdin from /dev/null, stdout and stderr into one
// log file, no descriptor of the test inherited (a leaked socket would keep connections open).
// Destroying the handle stops the child: SIGTERM, then SIGKILL after the grace period.
class Process {
public:
    Process() = default;
    // extraEnv: "NAME=value" entries that replace or add to the test's environment.
    static std::optional<Process> Start(const std::vector<std::string>& argv, const fs::path& logPath,
                                        const std::vector<std::string>& extraEnv = {}) {
        if (argv.empty()) return std::nullopt;
        std::vector<std::string> env = extraEnv;
        for (char** e = environ; *e; ++e) {
            const std::string_view entry(*e);
            const auto name = entry.substr(0, entry.find('=') + 1);
            bool replaced = false;
            for (const auto& x : extraEnv) replaced = replaced || std::string_view(x).starts_with(name);
            if (!replaced) env.emplace_back(entry);
        }
        std::vector<char*> av, ev;
        std::vector<std::string> args = argv;
        for (auto& a : args) av.push_back(a.data());
        av.push_back(nullptr);
        for (auto& e : env) ev.push_back(e.data());
        ev.push_back(nullptr);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1);
        pid_t pid = -1;
        const int rc = ::posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), ev.data());
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            std::fprintf(stderr, "peers: cannot start %s: %s\n", argv[0].c_str(), std::strerror(rc));
            return std::nullopt;
        }
        Process p;
        p.m_pid = pid;
        return p;
    }
    Process(Process&& other) noexcept
        : m_pid(std::exchange(other.m_pid, -1)), m_status(other.m_status) {}
    Process& operator=(Process&& other) noexcept {
        if (this != &other) {
            Stop();
            m_pid = std::exchange(other.m_pid, -1);
            m_status = other.m_status;
        }
        return *this;
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() { Stop(); }

    pid_t Pid() const { return m_pid; }

    bool Alive() {
        if (m_pid <= 0) return false;
        int st = 0;
        if (::waitpid(m_pid, &st, WNOHANG) == m_pid) {
            m_pid = -1;
            m_status = st;
            return false;
        }
        return true;
    }

    // Until this pid listens on 127.0.0.1:port; false when it exited first or time ran out.
    bool WaitListening(int port, std::chrono::milliseconds limit = kReadyLimit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (!Alive()) return false;
            if (PidListensOn(m_pid, port)) return true;
            std::this_thread::sleep_for(kPollStep);
        }
        return false;
    }

    // The exit code once the child has exited by itself within limit, else none.
    std::optional<int> WaitExit(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (Alive()) {
            if (std::chrono::steady_clock::now() >= end) return std::nullopt;
            std::this_thread::sleep_for(kPollStep);
        }
        return ExitCode();
    }
    // Exit code of an exited child; -1 while running or when it ended by a signal.
    int ExitCode() const {
        return m_pid <= 0 && m_status >= 0 && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }
    int RawStatus() const { return m_status; }

    void Signal(int sig) {
        if (m_pid > 0) ::kill(m_pid, sig);
    }

    // SIGTERM, then SIGKILL once grace has passed; reaps the child.
    void Stop(std::chrono::milliseconds grace = kStopGrace) {
        if (!Alive()) return;
        ::kill(m_pid, SIGTERM);
        if (WaitExit(grace)) return;
        ::kill(m_pid, SIGKILL);
        int st = 0;
        while (::waitpid(m_pid, &st, 0) < 0 && errno == EINTR) {
        }
        m_status = st;
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

// Runs a command to its end (for set-up tools such as openssl); its exit code, -1 on failure.
inline int RunCommand(const std::vector<std::string>& argv, const fs::path& logPath,
                      std::chrono::milliseconds limit = 30s) {
    auto p = Process::Start(argv, logPath);
    if (!p) return -1;
    const auto code = p->WaitExit(limit);
    return code ? *code : -1;
}

// The last lines of a log, for failure messages.
inline std::string Tail(const fs::path& p, std::size_t maxChars = 1500) {
    const std::string text = ReadText(p);
    return text.size() <= maxChars ? text : text.substr(text.size() - maxChars);
}

}  // namespace peers
