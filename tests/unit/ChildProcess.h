#pragma once

// A helper program started as a separate process, with pipes to its standard input and
// output. Killed and reaped on destruction if still running.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace testenv {

class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> args) {
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
    }
    ~ChildProcess() {
        CloseStdin();
        if (m_stdout >= 0) ::close(m_stdout);
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }

    // The next line of the child's output without its '\n'; empty at end of output.
    std::string ReadLine() {
        std::string line;
        char c;
        while (::read(m_stdout, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    void CloseStdin() {
        if (m_stdin >= 0) ::close(m_stdin);
        m_stdin = -1;
    }
    void Kill(int sig) {
        if (m_pid > 0 && !m_reaped) ::kill(m_pid, sig);
    }
    // The raw wait status.
    int Wait() {
        if (m_pid <= 0 || m_reaped) return m_status;
        while (::waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
        }
        m_reaped = true;
        return m_status;
    }
    // True when the child ended by exit(0).
    bool ExitedCleanly() {
        int status = Wait();
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_status = -1;
    bool m_reaped = false;
};

}  // namespace testenv
