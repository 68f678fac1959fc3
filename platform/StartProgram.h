#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

namespace platform {

// A started program whose end its starter wants to learn without waiting for it.
class StartedProgram {
public:
    StartedProgram(pid_t pid, UniqueFd exitFd) : m_pid(pid), m_exitFd(std::move(exitFd)) {}
    // A program still running is left to be reaped by a later start, never waited for here.
    ~StartedProgram();
    StartedProgram(StartedProgram&& other) noexcept;
    StartedProgram& operator=(StartedProgram&&) = delete;
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    pid_t Pid() const { return m_pid; }
    // Becomes readable when the program has ended; -1 when the system gives no such handle.
    int ExitFd() const { return m_exitFd.Get(); }
    // The wait status once the program has ended (it is then reaped); none while it runs.
    std::optional<int> Reap();

private:
    pid_t m_pid = -1;
    UniqueFd m_exitFd;
};

// Where a started program's standard streams go: a descriptor of the caller's (duplicated for
// the program), /dev/null, or the caller's own.
struct StandardStreams {
    static constexpr int kInherit = -2;
    static constexpr int kNull = -1;
    int in = kInherit;
    int out = kInherit;
    int err = kInherit;
};

struct StartOutcome {
    int error = 0;  // the errno that kept the program from starting; 0 when it started
    std::optional<StartedProgram> program;
};

// The shell's "open" of a program: starts it with an argument vector (no shell sees the
// arguments) in a session of its own (a terminal's signals and hang-up stay with the caller),
// with an empty signal mask and default dispositions, and does not wait for it. A bare name is
// looked up in each of firstDirs, then on PATH.
StartOutcome StartWatchedProgram(std::string_view program, std::span<const std::string> args,
                                 std::span<const std::filesystem::path> firstDirs = {}, StandardStreams streams = {});

// As StartWatchedProgram, for a caller that does not follow the program: returns 0, or the
// errno that kept it from starting (ENOENT for a missing program). Finished programs are
// reaped on the next call.
int StartProgram(std::string_view program, std::span<const std::string> args,
                 std::span<const std::filesystem::path> firstDirs = {});

// The system's text for an errno, as the user reads it.
std::string SystemErrorText(int error);

}  // namespace platform
