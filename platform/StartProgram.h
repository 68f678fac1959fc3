#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// A started program whose end its starter wants to learn without waiting for it.
class StartedProgram {
public:
    struct Native;  // the system's hold on the process (a pid and its pidfd, or a process handle)
    explicit StartedProgram(std::unique_ptr<Native> native);
    // A program still running is let go: on Linux it is reaped by a later start, never waited
    // for here; on Windows only the handle is closed.
    ~StartedProgram();
    StartedProgram(StartedProgram&& other) noexcept;
    StartedProgram& operator=(StartedProgram&&) = delete;
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    // The process id; -1 once reaped.
    pid_t Pid() const;
    // Becomes readable when the program has ended (a pidfd); -1 when the system gives no such
    // descriptor, as on Windows, where a caller asks Reap from time to time instead.
    int ExitFd() const;
    // How the program ended, once it has (it is then reaped, and later calls give none): the
    // wait status on Linux, the exit code on Windows. None while it runs. Never blocks.
    std::optional<int> Reap();

private:
    std::unique_ptr<Native> m_native;
};

// Where a started program's standard streams go: a descriptor of the caller's (duplicated for
// the program; on Windows a C runtime descriptor, whose handle the program inherits), the null
// device, or the caller's own.
struct StandardStreams {
    static constexpr int kInherit = -2;
    static constexpr int kNull = -1;
    int in = kInherit;
    int out = kInherit;
    int err = kInherit;
};

// Errors are errno values (ENOENT for a missing program). On Windows a system error with no
// errno of its own is given negated; SystemErrorText reads both.
struct StartOutcome {
    int error = 0;  // what kept the program from starting; 0 when it started
    std::optional<StartedProgram> program;
};

// The shell's "open" of a program: starts it with an argument vector and does not wait for it.
// No shell sees the arguments: on Windows each is quoted so that the program's C runtime splits
// the command line back into exactly these. The program runs in a session of its own (Linux:
// setsid, with an empty signal mask and default dispositions; Windows: a new process group), so
// a terminal's Ctrl+C or hang-up stays with the caller. A bare name (no folder in it) is looked
// up in each of firstDirs, then as the system does: PATH on Linux; on Windows the usual search
// (the caller's folder, the current one, the system's, PATH), ".exe" added when the name has no
// extension.
StartOutcome StartWatchedProgram(std::string_view program, std::span<const std::string> args,
                                 std::span<const std::filesystem::path> firstDirs = {}, StandardStreams streams = {});

// As StartWatchedProgram, for a caller that does not follow the program: returns 0, or the
// error that kept it from starting. On Linux finished programs are reaped on the next call.
int StartProgram(std::string_view program, std::span<const std::string> args,
                 std::span<const std::filesystem::path> firstDirs = {});

// The system's text for an error of these functions, as the user reads it (with no final
// period): strerror's on Linux; on Windows FormatMessage's for the Windows error the code stands
// for, where there is one, else strerror's.
std::string SystemErrorText(int error);

}  // namespace platform
