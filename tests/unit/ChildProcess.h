#pragma once
// A helper program that a test runs as a separate process, talking to it through its standard
// input and output; killed at the end if it is still running.
#include <cstdint>
#include <string>
#include <vector>

namespace testenv {

class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> args);
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess& operator=(ChildProcess&&) = delete;

    bool Started() const { return m_process != kNone; }
    // The next line of the child's output without its '\n'; empty at end of output.
    std::string ReadLine();
    // Writes line and '\n' to the child's input; false when the child no longer reads it.
    bool WriteLine(const std::string& line);
    void CloseStdin();
    // Ends the child at once, as a crash would.
    void Kill();
    // Its exit code once it has ended; -1 when it did not exit by itself.
    int Wait();
    // True when the child ended by exit(0).
    bool ExitedCleanly() { return Wait() == 0; }

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t m_process = kNone;  // a pid, or a process handle on Windows
    std::intptr_t m_stdin = kNone;
    std::intptr_t m_stdout = kNone;
    int m_exitCode = -1;
    bool m_reaped = false;
};

}  // namespace testenv
