/*
 * Runs a helper program with its standard input and output on pipes and its standard error shared
 * with the test. The caller writes and reads whole lines and closes standard input to signal the
 * end. Wait reaps the child once and keeps its exit code. The destructor kills and reaps any child
 * that has not been reaped yet.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "tests/unit/ChildProcess.h"

extern char** environ;

namespace testenv {

ChildProcess::ChildProcess(std::vector<std::string> args) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    // O_CLOEXEC keeps the test's pipe ends out of this child and any other one. The dup2 onto
    // descriptors 0 and 1 gives the child copies without that flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn takes argv[0] as a path and does no PATH search. If it fails, m_process is not
    // set, but the pipe ends are still stored.
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) m_process = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends were closed just above, so only the child holds them and ReadLine sees end
    // of file once the child exits.
    m_stdin = in[1];
    m_stdout = out[0];
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_process(std::exchange(other.m_process, kNone)),
      m_stdin(std::exchange(other.m_stdin, kNone)),
      m_stdout(std::exchange(other.m_stdout, kNone)),
      m_exitCode(other.m_exitCode),
      m_reaped(other.m_reaped) {}

ChildProcess::~ChildProcess() {
    CloseStdin();
    if (m_stdout != kNone) ::close(static_cast<int>(m_stdout));
    if (m_process != kNone && !m_reaped) {
        Kill();
        Wait();
    }
}

// Reads one byte at a time, so nothing past the newline is taken from the pipe. End of file or an
// error ends the line, so an empty string comes back then.
std::string ChildProcess::ReadLine() {
    std::string line;
    char c;
    while (::read(static_cast<int>(m_stdout), &c, 1) == 1 && c != '\n') line += c;
    return line;
}

bool ChildProcess::WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    return m_stdin != kNone &&
           ::write(static_cast<int>(m_stdin), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ChildProcess::CloseStdin() {
    if (m_stdin != kNone) ::close(static_cast<int>(m_stdin));
    m_stdin = kNone;
}

void ChildProcess::Kill() {
    if (m_process != kNone && !m_reaped) ::kill(static_cast<pid_t>(m_process), SIGKILL);
}

int ChildProcess::Wait() {
    if (m_process == kNone || m_reaped) return m_exitCode;
    int status = 0;
    while (::waitpid(static_cast<pid_t>(m_process), &status, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
    // A child ended by a signal, as Kill ends it, gives -1.
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_exitCode;
}

}  // namespace testenv
