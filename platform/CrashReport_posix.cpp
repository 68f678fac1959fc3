#include "platform/CrashReport.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace platform {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

void InstallCrashReport(const char*) {}

#else

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 64;
// The handler runs on a stack of its own, so that a stack overflow is reported too.
constexpr std::size_t kHandlerStack = 64 * 1024;
constexpr std::size_t kProgramName = 64;

char g_program[kProgramName] = "program";

// Only async-signal-safe calls from here on: write, backtrace (loaded beforehand), raise.
void Put(const char* text) {
    for (std::size_t left = std::strlen(text); left > 0;) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

void PutNumber(std::uintptr_t value, unsigned base) {
    char digits[2 * sizeof value + 1];
    char* at = digits + sizeof digits;
    *--at = '\0';
    do {
        *--at = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    Put(at);
}

void OnFatalSignal(int signal, siginfo_t* info, void*) {
    Put(g_program);
    Put(": fatal signal ");
    PutNumber(static_cast<std::uintptr_t>(signal), 10);
    Put(" (");
    Put(sigabbrev_np(signal) ? sigabbrev_np(signal) : "?");
    Put(") at address 0x");
    PutNumber(reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr), 16);
    Put("; stack:\n");
    void* frames[kMaxFrames];
    backtrace_symbols_fd(frames, backtrace(frames, kMaxFrames), STDERR_FILENO);
    // SA_RESETHAND put the default action back: the same signal ends the program as it would have.
    ::raise(signal);
}

}  // namespace

void InstallCrashReport(const char* program) {
    std::strncpy(g_program, program, kProgramName - 1);
    // backtrace loads its unwinder on first use, which is not safe inside a signal handler.
    void* warm[1];
    backtrace(warm, 1);
    static std::vector<char> stack(kHandlerStack);
    stack_t alternate{};
    alternate.ss_sp = stack.data();
    alternate.ss_size = stack.size();
    ::sigaltstack(&alternate, nullptr);
    struct sigaction action{};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : kFatalSignals) ::sigaction(signal, &action, nullptr);
}

#endif

}  // namespace platform
