#pragma once

// A program that dies of a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) first writes
// one line naming the signal and the faulting address, and then its stack as "object(+offset)"
// lines, to standard error, so that a crash seen once in the field names where it happened.
// It then dies of the same signal, so its exit status and any core dump stay as they were.
// Sanitizer builds keep the sanitizer's own report instead.
//
// On Windows the same report is made for an exception that nothing handles: one line with the
// exception code, its usual name and the address of the faulting instruction (for an access
// violation also the address it touched), then the stack from that instruction outwards as
// "module(+offset)" lines. Then the system goes on as it would have (a debugger or Windows Error
// Reporting as set up), and the process ends with the exception code as its exit code. An
// abort() is no exception there and is not reported.
namespace platform {

// program: the name the first line starts with. Call once, early in main.
void InstallCrashReport(const char* program);

}  // namespace platform
