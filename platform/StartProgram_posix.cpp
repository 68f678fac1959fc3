/*
 * Starts programs on Linux with posix_spawn in a session of their own and follows them through
 * StartedProgram. StartWatchedProgram resolves a bare name against firstDirs, builds argv with the
 * name as given in argv[0], resets the child's signal state, wires its standard streams, and pairs
 * the pid with a pidfd from pidfd_open. Reap polls waitpid without blocking. A StartedProgram
 * destroyed while its program still runs hands the pid to g_children, and Adopt trims that list of
 * finished children each time it adds one, under g_childrenLock.
 */
#include "platform/StartProgram.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/UniqueFd.h"

extern char** environ;

namespace platform {

namespace {

// Programs nobody follows are reaped on the next start, so that the caller never waits for a
// program it started and finished ones do not stay zombies for long.
std::mutex g_childrenLock;
std::vector<pid_t> g_children;

// Drops each pid whose waitpid gives nonzero: a reaped child (its pid) or one gone or not ours
// (-1). A result of 0 means it still runs, so it stays. Adopt calls this under g_childrenLock.
void ReapFinishedChildren() {
    std::erase_if(g_children, [](pid_t pid) {
        int status = 0;
        return ::waitpid(pid, &status, WNOHANG) != 0;
    });
}

void Adopt(pid_t pid) {
    std::lock_guard lock(g_childrenLock);
    ReapFinishedChildren();
    g_children.push_back(pid);
}

UniqueFd OpenExitFd(pid_t pid) {
    // A failed pidfd_open yields -1, which leaves ExitFd at -1.
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

}  // namespace

struct StartedProgram::Native {
    pid_t pid = -1;
    UniqueFd exitFd;
};

StartedProgram::StartedProgram(std::unique_ptr<Native> native) : m_native(std::move(native)) {}

StartedProgram::StartedProgram(StartedProgram&& other) noexcept = default;

StartedProgram::~StartedProgram() {
    // Reap comes first, so a program that has already ended is reaped here. One still running is
    // adopted, for a later start to reap. A moved-from object has no m_native and does nothing.
    if (m_native && m_native->pid > 0 && !Reap()) Adopt(m_native->pid);
}

pid_t StartedProgram::Pid() const { return m_native ? m_native->pid : -1; }

int StartedProgram::ExitFd() const { return m_native ? m_native->exitFd.Get() : -1; }

std::optional<int> StartedProgram::Reap() {
    if (!m_native || m_native->pid <= 0) return std::nullopt;
    int status = 0;
    pid_t rc;
    // Retried on EINTR so that a signal does not pass for a running program.
    do {
        rc = ::waitpid(m_native->pid, &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return std::nullopt;
    // Once reaped, the pid may be reused by another process, so it is cleared and the pidfd
    // closed; later calls give none.
    m_native->pid = -1;
    m_native->exitFd.Reset();
    // Reaped elsewhere (or never ours): nothing is known of how it ended.
    if (rc < 0) return -1;
    return status;
}

StartOutcome StartWatchedProgram(std::string_view program, std::span<const std::string> args,
                                 std::span<const std::filesystem::path> firstDirs, StandardStreams streams) {
    if (program.empty() || program.find('\0') != std::string_view::npos) return {ENOENT, std::nullopt};
    std::string path(program);
    // Only a name without '/' is searched; 'bin/tool' or './tool' is taken relative to the current
    // folder.
    bool searchPath = path.find('/') == std::string::npos;
    if (searchPath) {
        for (const auto& dir : firstDirs) {
            const std::string candidate = (dir / path).string();
            // Example: 'tool' with firstDirs {/opt/x} becomes /opt/x/tool when that file is
            // executable, and is then spawned by path. Otherwise posix_spawnp searches PATH.
            if (::access(candidate.c_str(), X_OK) == 0) {
                path = candidate;
                searchPath = false;
                break;
            }
        }
    }
    std::vector<std::string> argStore;
    argStore.reserve(args.size() + 1);
    // argv[0] is the name as the caller gave it, not the resolved path.
    argStore.emplace_back(program);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into argStore's strings, which stay alive until the spawn.
    for (auto& arg : argStore) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The program starts as from a fresh shell: whatever the caller blocked or ignored (a GUI
    // that takes SIGTERM through a signalfd, say) is not passed on.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD, SIGHUP}) sigaddset(&defaults, signal);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    posix_spawn_file_actions_t files;
    ::posix_spawn_file_actions_init(&files);
    // kInherit adds no action, so the child keeps the caller's descriptor; kNull opens /dev/null
    // in the given mode; other negative values also add nothing.
    const auto attach = [&files](int fd, int target, int mode) {
        if (fd == StandardStreams::kNull) ::posix_spawn_file_actions_addopen(&files, target, "/dev/null", mode, 0);
        else if (fd >= 0) ::posix_spawn_file_actions_adddup2(&files, fd, target);
    };
    attach(streams.in, STDIN_FILENO, O_RDONLY);
    attach(streams.out, STDOUT_FILENO, O_WRONLY);
    attach(streams.err, STDERR_FILENO, O_WRONLY);

    pid_t pid = -1;
    const int error = searchPath ? ::posix_spawnp(&pid, path.c_str(), &files, &attributes, argv.data(), environ)
                                 : ::posix_spawn(&pid, path.c_str(), &files, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&files);
    ::posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error instead of setting errno, and that value is passed on as is.
    if (error != 0) return {error, std::nullopt};
    return {0, StartedProgram(std::make_unique<StartedProgram::Native>(StartedProgram::Native {pid, OpenExitFd(pid)}))};
}

int StartProgram(std::string_view program, std::span<const std::string> args,
                 std::span<const std::filesystem::path> firstDirs) {
    // The StartedProgram in the outcome is destroyed here, so a program still running is adopted
    // at once.
    return StartWatchedProgram(program, args, firstDirs).error;
}

std::string SystemErrorText(int error) {
    char buffer[256] = {};
    // The GNU strerror_r returns a pointer to the text, which need not be buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace platform
