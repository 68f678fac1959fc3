#include <windows.h>

#include <cstdint>
#include <cstring>

#include "platform/CrashReport.h"

namespace platform {

namespace {

// The stack is walked from the faulting context by the x64 unwind tables.
static_assert(sizeof(void*) == 8, "the stack walk reads the x64 context");

constexpr int kMaxFrames = 64;
constexpr std::size_t kProgramName = 64;
// Room kept on the faulting thread's stack so that a stack overflow is reported too.
constexpr ULONG kStackGuarantee = 64 * 1024;
// UTF-8 may take up to three bytes for each UTF-16 unit of a module path.
constexpr std::size_t kPathBytes = 3 * MAX_PATH + 1;

char g_program[kProgramName] = "program";

struct ExceptionName {
    DWORD code;
    const char* name;
};

constexpr ExceptionName kExceptionNames[] = {
    {EXCEPTION_ACCESS_VIOLATION, "access violation"},
    {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "array bounds exceeded"},
    {EXCEPTION_BREAKPOINT, "breakpoint"},
    {EXCEPTION_DATATYPE_MISALIGNMENT, "misaligned data"},
    {EXCEPTION_FLT_DENORMAL_OPERAND, "floating-point denormal operand"},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, "floating-point division by zero"},
    {EXCEPTION_FLT_INEXACT_RESULT, "floating-point inexact result"},
    {EXCEPTION_FLT_INVALID_OPERATION, "floating-point invalid operation"},
    {EXCEPTION_FLT_OVERFLOW, "floating-point overflow"},
    {EXCEPTION_FLT_STACK_CHECK, "floating-point stack check"},
    {EXCEPTION_FLT_UNDERFLOW, "floating-point underflow"},
    {EXCEPTION_GUARD_PAGE, "guard page"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "illegal instruction"},
    {EXCEPTION_IN_PAGE_ERROR, "in-page error"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "integer division by zero"},
    {EXCEPTION_INT_OVERFLOW, "integer overflow"},
    {EXCEPTION_INVALID_DISPOSITION, "invalid disposition"},
    {EXCEPTION_NONCONTINUABLE_EXCEPTION, "noncontinuable exception"},
    {EXCEPTION_PRIV_INSTRUCTION, "privileged instruction"},
    {EXCEPTION_SINGLE_STEP, "single step"},
    {EXCEPTION_STACK_OVERFLOW, "stack overflow"},
    {0xC0000374, "heap corruption"},
    {0xC0000409, "stack buffer overrun"},
};

const char* NameOf(DWORD code) {
    for (const auto& known : kExceptionNames)
        if (known.code == code) return known.name;
    return "unknown exception";
}

const char* Touching(ULONG_PTR kind) {
    switch (kind) {
        case EXCEPTION_READ_FAULT: return ", reading 0x";
        case EXCEPTION_EXECUTE_FAULT: return ", executing 0x";
        default: return ", writing 0x";
    }
}

// No allocation from here on: the heap may be what broke.
void Put(const char* text) {
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
    for (std::size_t left = std::strlen(text); left > 0;) {
        DWORD wrote = 0;
        if (!::WriteFile(err, text, static_cast<DWORD>(left), &wrote, nullptr) || wrote == 0) return;
        text += wrote;
        left -= wrote;
    }
}

void PutHex(std::uintptr_t value) {
    char digits[2 * sizeof value + 1];
    char* at = digits + sizeof digits;
    *--at = '\0';
    do {
        *--at = "0123456789abcdef"[value % 16];
        value /= 16;
    } while (value != 0);
    Put(at);
}

// "module(+0xoffset) [0xaddress]", as the Linux report names a frame; "[0xaddress]" outside
// any module.
void PutFrame(DWORD64 address) {
    HMODULE module = nullptr;
    wchar_t wide[MAX_PATH];
    char path[kPathBytes];
    const bool found = ::GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(address), &module);
    const DWORD length = found ? ::GetModuleFileNameW(module, wide, MAX_PATH) : 0;
    const int bytes = length > 0 && length < MAX_PATH
                          ? ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), path,
                                                  static_cast<int>(kPathBytes - 1), nullptr, nullptr)
                          : 0;
    if (bytes > 0) {
        path[bytes] = '\0';
        Put(path);
        Put("(+0x");
        PutHex(static_cast<std::uintptr_t>(address - reinterpret_cast<DWORD64>(module)));
        Put(") ");
    }
    Put("[0x");
    PutHex(static_cast<std::uintptr_t>(address));
    Put("]\n");
}

// Whether the word at address can be read.
bool Readable(DWORD64 address) {
    MEMORY_BASIC_INFORMATION region{};
    if (::VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) == 0) return false;
    constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    const auto end = reinterpret_cast<DWORD64>(region.BaseAddress) + region.RegionSize;
    return region.State == MEM_COMMIT && (region.Protect & kReadable) != 0 && (region.Protect & PAGE_GUARD) == 0 &&
           address + sizeof(DWORD64) <= end;
}

// Walks from the faulting instruction outwards with the unwind tables every x64 module carries.
void PutStack(CONTEXT context) {
    for (int frame = 0; frame < kMaxFrames && context.Rip != 0; ++frame) {
        PutFrame(context.Rip);
        const DWORD64 stack = context.Rsp;
        DWORD64 imageBase = 0;
        // The unwinding reads the stack: a broken one ends the walk rather than the report.
        if (!Readable(context.Rsp)) return;
        PRUNTIME_FUNCTION function = ::RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
        if (function == nullptr) {
            // A leaf function: its return address is where the stack pointer points.
            context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
            context.Rsp += sizeof(DWORD64);
        } else {
            void* handlerData = nullptr;
            DWORD64 establisher = 0;
            ::RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context, &handlerData,
                               &establisher, nullptr);
        }
        // Each caller's frame lies above its callee's; anything else is a broken stack.
        if (context.Rsp <= stack) return;
    }
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    Put(g_program);
    Put(": exception 0x");
    PutHex(record.ExceptionCode);
    Put(" (");
    Put(NameOf(record.ExceptionCode));
    Put(") at address 0x");
    PutHex(reinterpret_cast<std::uintptr_t>(record.ExceptionAddress));
    // An access violation also tells what it touched, as the Linux report's address does.
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        Put(Touching(record.ExceptionInformation[0]));
        PutHex(record.ExceptionInformation[1]);
    }
    Put("; stack:\n");
    PutStack(*pointers->ContextRecord);
    // The system goes on as without the report: the process ends with the exception's code.
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void InstallCrashReport(const char* program) {
    std::strncpy(g_program, program, kProgramName - 1);
    ULONG guarantee = kStackGuarantee;
    ::SetThreadStackGuarantee(&guarantee);
    ::SetUnhandledExceptionFilter(OnUnhandledException);
}

}  // namespace platform
