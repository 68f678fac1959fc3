#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/StartProgram.h"

namespace sharing {

// A program this one runs and ends: its output goes to a log file, it runs in a session of
// its own, and it never outlives its handle.
class ChildProgram {
public:
    // How long a program has to end on SIGTERM before it is killed.
    static constexpr std::chrono::milliseconds kEndGrace{5'000};

    // Started from PATH with argv (argv[0] the program); error gets the errno when it is not.
    static std::optional<ChildProgram> Start(const std::vector<std::string>& argv, const std::filesystem::path& log,
                                             int& error);
    // Started from PATH with the given standard input, output and error (-1: /dev/null).
    static std::optional<ChildProgram> StartWithIo(const std::vector<std::string>& argv, int in, int out, int err,
                                                   int& error);
    ChildProgram(ChildProgram&& other) noexcept;
    // Ends the program held so far.
    ChildProgram& operator=(ChildProgram&& other) noexcept;
    ~ChildProgram();

    pid_t Pid() const { return m_program ? m_program->Pid() : -1; }
    // Readable once the program has ended.
    int ExitFd() const { return m_program ? m_program->ExitFd() : -1; }
    // The wait status once it has ended; none while it runs.
    std::optional<int> Reap();
    // SIGTERM, then SIGKILL after kEndGrace; the wait status (-1 when it was not ours to reap).
    int End();
    // Waits up to limit for the program to end by itself (it is killed after that): its exit
    // code, or -1 when it did not exit normally.
    int Finish(std::chrono::milliseconds limit);

private:
    explicit ChildProgram(platform::StartedProgram program) : m_program(std::move(program)) {}
    bool WaitEnd(std::chrono::milliseconds limit);

    std::optional<platform::StartedProgram> m_program;  // until reaped
    std::optional<int> m_status;
};

// The last bytes of a log, at most limit of them, for telling why a program ended.
std::string LogTail(const std::filesystem::path& log, std::size_t limit = 16 * 1024);

}  // namespace sharing
