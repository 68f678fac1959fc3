/*
 * Windows form of the same child-process helper. The arguments are joined into one command line
 * that the child's C runtime splits back apart. The child's standard input and output are
 * anonymous pipes, and its standard error is the test's own. Handles are stored as integers and
 * converted back and forth with H and V. Kill ends the child with code 137, which Wait reports as
 * -1.
 */
#include <windows.h>

#include <utility>

#include "tests/unit/ChildProcess.h"

namespace testenv {

namespace {

HANDLE H(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::intptr_t V(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// One argument as the C runtime of the child splits it again.
std::string Quoted(const std::string& arg) {
    // An argument without spaces, tabs or quotes passes unquoted. An empty argument is quoted so
    // that it stays an argument.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // Backslashes are doubled only before a quote or at the end. For example, a\"b becomes
        // "a\\\"b", which the child reads back as a\"b.
        out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, '\\');
    return out + "\"";
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> args) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    if (!::CreatePipe(&inRead, &inWrite, &inherit, 0) || !::CreatePipe(&outRead, &outWrite, &inherit, 0)) return;
    // Only the child's ends are inherited.
    ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    std::string command;
    // The first argument goes onto the command line unchanged, so the child's argv[0] has no added
    // ".exe".
    for (const auto& arg : args) command += (command.empty() ? "" : " ") + Quoted(arg);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    // Without a search, the program's name must be whole.
    std::string program = args.front();
    if (!program.ends_with(".exe")) program += ".exe";
    // Handle inheritance must be on for the standard handles in startup to reach the child.
    if (::CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                         &info)) {
        ::CloseHandle(info.hThread);
        // The thread handle is not needed. The process handle is kept for Kill and Wait and is
        // closed in the destructor.
        m_process = V(info.hProcess);
    }
    ::CloseHandle(inRead);
    ::CloseHandle(outWrite);
    // The parent's ends are kept even when the start failed. The write end of the output pipe is
    // already closed then, so ReadLine returns empty at once.
    m_stdin = V(inWrite);
    m_stdout = V(outRead);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_process(std::exchange(other.m_process, kNone)),
      m_stdin(std::exchange(other.m_stdin, kNone)),
      m_stdout(std::exchange(other.m_stdout, kNone)),
      m_exitCode(other.m_exitCode),
      m_reaped(other.m_reaped) {}

ChildProcess::~ChildProcess() {
    CloseStdin();
    if (m_stdout != kNone) ::CloseHandle(H(m_stdout));
    if (m_process != kNone) {
        if (!m_reaped) {
            Kill();
            Wait();
        }
        ::CloseHandle(H(m_process));
    }
}

std::string ChildProcess::ReadLine() {
    std::string line;
    char c;
    DWORD got = 0;
    // Carriage returns are dropped, so lines ending in CR LF read the same as on POSIX.
    while (::ReadFile(H(m_stdout), &c, 1, &got, nullptr) && got == 1 && c != '\n')
        if (c != '\r') line += c;
    return line;
}

bool ChildProcess::WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    return m_stdin != kNone && ::WriteFile(H(m_stdin), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

void ChildProcess::CloseStdin() {
    if (m_stdin != kNone) ::CloseHandle(H(m_stdin));
    m_stdin = kNone;
}

void ChildProcess::Kill() {
    if (m_process != kNone && !m_reaped) ::TerminateProcess(H(m_process), 137);
}

int ChildProcess::Wait() {
    if (m_process == kNone || m_reaped) return m_exitCode;
    ::WaitForSingleObject(H(m_process), INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(H(m_process), &code);
    m_reaped = true;
    // Killed is no exit of its own.
    m_exitCode = code == 137 ? -1 : static_cast<int>(code);
    return m_exitCode;
}

}  // namespace testenv
