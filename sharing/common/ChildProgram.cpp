#include "sharing/common/ChildProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <utility>

extern char** environ;

namespace sharing {

namespace {

constexpr std::chrono::milliseconds kKillWait{2'000};

}  // namespace

std::optional<ChildProgram> ChildProgram::Start(const std::vector<std::string>& argv, const std::filesystem::path& log,
                                                int& error) {
    platform::UniqueFd out(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out) {
        error = errno;
        return std::nullopt;
    }
    return StartWithIo(argv, -1, out.Get(), out.Get(), error);
}

std::optional<ChildProgram> ChildProgram::StartWithIo(const std::vector<std::string>& argv, int in, int out, int err,
                                                      int& error) {
    std::vector<std::string> store = argv;
    std::vector<char*> args;
    for (auto& arg : store) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t files;
    ::posix_spawn_file_actions_init(&files);
    const auto attach = [&files](int fd, int target, int mode) {
        if (fd >= 0) ::posix_spawn_file_actions_adddup2(&files, fd, target);
        else ::posix_spawn_file_actions_addopen(&files, target, "/dev/null", mode, 0);
    };
    attach(in, STDIN_FILENO, O_RDONLY);
    attach(out, STDOUT_FILENO, O_WRONLY);
    attach(err, STDERR_FILENO, O_WRONLY);
    // As from a fresh shell: the signals this program takes through a signalfd are not passed
    // on blocked, and a terminal's Ctrl+C stays with this program, which ends the child itself.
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
    pid_t pid = -1;
    error = ::posix_spawnp(&pid, args[0], &files, &attributes, args.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&files);
    if (error != 0) return std::nullopt;
    return ChildProgram(pid, platform::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))));
}

ChildProgram::ChildProgram(ChildProgram&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_exitFd(std::move(other.m_exitFd)), m_status(other.m_status) {}

ChildProgram& ChildProgram::operator=(ChildProgram&& other) noexcept {
    if (this != &other) {
        if (m_pid > 0) End();
        m_pid = std::exchange(other.m_pid, -1);
        m_exitFd = std::move(other.m_exitFd);
        m_status = other.m_status;
    }
    return *this;
}

ChildProgram::~ChildProgram() {
    if (m_pid > 0) End();
}

std::optional<int> ChildProgram::Reap() {
    if (m_status) return m_status;
    if (m_pid <= 0) return -1;
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(m_pid, &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return std::nullopt;
    m_exitFd.Reset();
    m_status = rc < 0 ? -1 : status;
    return m_status;
}

bool ChildProgram::WaitEnd(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!Reap()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (m_exitFd) {
            pollfd p{m_exitFd.Get(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        } else {
            // No pidfd (an old kernel): look again shortly.
            ::usleep(20'000);
        }
    }
    return true;
}

int ChildProgram::End() {
    if (m_pid <= 0) return -1;
    // Until it is reaped here the pid cannot name another process.
    if (!Reap()) {
        ::kill(m_pid, SIGTERM);
        if (!WaitEnd(kEndGrace)) {
            ::kill(m_pid, SIGKILL);
            WaitEnd(kKillWait);
        }
    }
    const int status = m_status.value_or(-1);
    m_pid = -1;
    return status;
}

int ChildProgram::Finish(std::chrono::milliseconds limit) {
    if (m_pid > 0 && !WaitEnd(limit)) End();
    const int status = m_status.value_or(-1);
    m_pid = -1;
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string LogTail(const std::filesystem::path& log, std::size_t limit) {
    std::ifstream in(log, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0));
    const std::size_t from = size > limit ? size - limit : 0;
    in.seekg(static_cast<std::streamoff>(from));
    std::string text(size - from, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return text;
}

}  // namespace sharing
