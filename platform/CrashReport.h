#pragma once

// A program that dies of a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) first writes
// one line naming the signal and the faulting address, and then its stack as "object(+offset)"
// lines, to standard error, so that a crash seen once in the field names where it happened.
// It then dies of the same signal, so its exit status and any core dump stay as they were.
// Sanitizer builds keep the sanitizer's own report instead.
namespace platform {

// program: the name the first line starts with. Call once, early in main.
void InstallCrashReport(const char* program);

}  // namespace platform
