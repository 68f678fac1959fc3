// An exception that nothing handles is reported on standard error with the stack, and the
// process still ends with the exception's code.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <string>

#include "tests/unit/ChildProcess.h"

namespace {

// No crash dialog waits for somebody to close it while the test runs: Windows Error Reporting
// is told so through the error mode, which the child inherits, and Wine, which ignores that
// mode and starts its debugger, through the debugger's own setting.
class NoCrashDialog {
public:
    NoCrashDialog() : m_errorMode(::SetErrorMode(::GetErrorMode() | SEM_NOGPFAULTERRORBOX)) {
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &m_key,
                              nullptr) != ERROR_SUCCESS)
            return;
        DWORD old = 0;
        DWORD size = sizeof old;
        DWORD type = 0;
        if (::RegQueryValueExW(m_key, kValue, nullptr, &type, reinterpret_cast<BYTE*>(&old), &size) == ERROR_SUCCESS &&
            type == REG_DWORD)
            m_old = old;
        Set(0);
    }
    ~NoCrashDialog() {
        ::SetErrorMode(m_errorMode);
        if (m_key == nullptr) return;
        if (m_old) Set(*m_old);
        else ::RegDeleteValueW(m_key, kValue);
        ::RegCloseKey(m_key);
    }
    NoCrashDialog(const NoCrashDialog&) = delete;
    NoCrashDialog& operator=(const NoCrashDialog&) = delete;

private:
    static constexpr const wchar_t* kKey = L"Software\\Wine\\WineDbg";
    static constexpr const wchar_t* kValue = L"ShowCrashDialog";
    void Set(DWORD value) {
        ::RegSetValueExW(m_key, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    UINT m_errorMode;
    HKEY m_key = nullptr;
    std::optional<DWORD> m_old;
};

// Reads the rest of the child's output, so that nothing it (or a debugger) writes waits on a
// full pipe. The end of the output reads as empty lines.
void Drain(testenv::ChildProcess& child) {
    constexpr int kMaxLines = 10000;
    constexpr int kEmptyInARow = 16;
    for (int lines = 0, empty = 0; lines < kMaxLines && empty < kEmptyInARow; ++lines)
        empty = child.ReadLine().empty() ? empty + 1 : 0;
}

std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(value));
    return text;
}

TEST(WindowsCrashReport, NamesTheExceptionAndTheStackThenEndsWithItsCode) {
    const NoCrashDialog quiet;
    const struct {
        const char* how;
        DWORD code;
        const char* name;
        const char* touched;
    } cases[] = {
        {"write", EXCEPTION_ACCESS_VIOLATION, "access violation", ", writing 0x0"},
        {"divide", EXCEPTION_INT_DIVIDE_BY_ZERO, "integer division by zero", ""},
        {"trap", EXCEPTION_ILLEGAL_INSTRUCTION, "illegal instruction", ""},
    };
    for (const auto& c : cases) {
        testenv::ChildProcess child({std::string(VQ_TEST_BIN_DIR) + "/crash_report_child", c.how});
        ASSERT_TRUE(child.Started()) << c.how;
        const std::string first = child.ReadLine();
        EXPECT_TRUE(std::regex_match(first, std::regex("crashchild: exception 0x" + Hex(c.code) + " \\(" + c.name +
                                                       "\\) at address 0x[0-9a-f]+" + c.touched + "; stack:")))
            << first;
        // The stack starts at the faulting instruction, in the helper itself.
        const std::string frame = child.ReadLine();
        EXPECT_TRUE(std::regex_search(frame, std::regex("crash_report_child\\.exe\\(\\+0x[0-9a-f]+\\) \\[0x[0-9a-f]+\\]$")))
            << frame;
        Drain(child);
        EXPECT_EQ(static_cast<DWORD>(child.Wait()), c.code) << c.how;
    }
}

}  // namespace
