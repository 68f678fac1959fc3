/*
 * Holds a started program until its wait status is collected, then keeps only that status, and
 * ends and reaps the program when the handle goes. Reap checks without blocking. WaitEnd sleeps on
 * the exit fd, or in short steps, until Reap sees the end or time runs out. End moves from SIGTERM
 * to SIGKILL with those waits, and Finish waits first and ends the program only on timeout.
 * LogTail reads the end of the log such a program writes to.
 */
#include "sharing/common/ChildProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <utility>

#include "platform/UniqueFd.h"

namespace sharing {

namespace {

// How long to wait after SIGKILL; if the program is still not reaped by then, End gives -1.
constexpr std::chrono::milliseconds kKillWait{2'000};

}  // namespace

std::optional<ChildProgram> ChildProgram::Start(const std::vector<std::string>& argv, const std::filesystem::path& log,
                                                int& error) {
    // The log is truncated on each start, so it holds one run's output. The one fd serves as both
    // standard output and standard error, and -1 makes standard input /dev/null.
    platform::UniqueFd out(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out) {
        error = errno;
        return std::nullopt;
    }
    return StartWithIo(argv, -1, out.Get(), out.Get(), error);
}

std::optional<ChildProgram> ChildProgram::StartWithIo(const std::vector<std::string>& argv, int in, int out, int err,
                                                      int& error) {
    // An empty argv names no program, so it is reported as ENOENT, like a program that is not
    // found.
    if (argv.empty()) {
        error = ENOENT;
        return std::nullopt;
    }
    // argv[0] is passed as the program to find, and the rest as its arguments.
    const std::span<const std::string> args(argv.begin() + 1, argv.end());
    auto started = platform::StartWatchedProgram(argv.front(), args, {}, {in, out, err});
    error = started.error;
    if (!started.program) return std::nullopt;
    return ChildProgram(std::move(*started.program));
}

// A moved-from optional stays engaged: the source is emptied, so that it never ends anything.
ChildProgram::ChildProgram(ChildProgram&& other) noexcept
    : m_program(std::move(other.m_program)), m_status(other.m_status) {
    other.m_program.reset();
}

ChildProgram& ChildProgram::operator=(ChildProgram&& other) noexcept {
    if (this != &other) {
        // The program held so far is ended before this handle takes the other's, so none is left
        // running without an owner.
        End();
        m_program.reset();
        if (other.m_program) m_program.emplace(std::move(*other.m_program));
        other.m_program.reset();
        m_status = other.m_status;
    }
    return *this;
}

ChildProgram::~ChildProgram() { End(); }

std::optional<int> ChildProgram::Reap() {
    if (m_status) return m_status;
    // No program and no status means this handle was moved from. -1 counts as ended, so WaitEnd
    // and End return at once.
    if (!m_program) return -1;
    const auto status = m_program->Reap();
    if (!status) return std::nullopt;
    // Once reaped, the started program is dropped: Pid and ExitFd then give -1, and End never
    // signals a pid that may have been reused.
    m_program.reset();
    m_status = *status;
    return m_status;
}

bool ChildProgram::WaitEnd(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!Reap()) {
        // The time left is worked out again on each pass, so early wakeups do not stretch the
        // limit. With a 5000 ms limit and a wakeup after 1200 ms, the next poll waits 3800 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (ExitFd() >= 0) {
            pollfd p{ExitFd(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        } else {
            // No pidfd (an old kernel): look again shortly.
            ::usleep(20'000);
        }
    }
    return true;
}

int ChildProgram::End() {
    // Nothing to signal when the program was moved away or already reaped; the kept status is
    // returned, or -1.
    if (!m_program || m_program->Pid() <= 0) return m_status.value_or(-1);
    // Until it is reaped here the pid cannot name another process.
    if (!Reap()) {
        ::kill(m_program->Pid(), SIGTERM);
        if (!WaitEnd(kEndGrace)) {
            ::kill(m_program->Pid(), SIGKILL);
            WaitEnd(kKillWait);
        }
    }
    return m_status.value_or(-1);
}

int ChildProgram::Finish(std::chrono::milliseconds limit) {
    // An empty m_program means there is nothing to wait for. Only a normal exit gives a code: a
    // program killed by a signal, or one never reaped, gives -1.
    if (m_program && !WaitEnd(limit)) End();
    const int status = m_status.value_or(-1);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string LogTail(const std::filesystem::path& log, std::size_t limit) {
    std::ifstream in(log, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0));
    // Only the last limit bytes are read. A 40 KiB log with the default 16 KiB limit is read from
    // byte 24576.
    const std::size_t from = size > limit ? size - limit : 0;
    in.seekg(static_cast<std::streamoff>(from));
    std::string text(size - from, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // The text is cut to what was actually read, in case the file shrank between measuring and
    // reading.
    text.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return text;
}

}  // namespace sharing
