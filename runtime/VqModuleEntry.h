#pragma once

#include <cstdint>
#include <string>

// One module library of the host's list: its file name, a second text of the host's, and the
// use count that callers raise and lower around each use.
class VqModuleEntry {
public:
    VqModuleEntry(std::string fileName, std::string second);
    ~VqModuleEntry();
    VqModuleEntry(const VqModuleEntry&) = delete;
    VqModuleEntry& operator=(const VqModuleEntry&) = delete;

    const std::string& GetFileName() const { return m_szFileName; }
    const std::string& GetSecond() const { return m_szSecond; }
    std::int32_t GetUseCount() const { return m_nUseCount; }
    // Up: +1. Down: -1, but never below 0 (then the count stays 0 and the result is -1).
    std::int32_t ChangeUseCount(bool up);

    // Entries alive in this library, across all devices.
    static int LiveEntries();

private:
    std::string m_szFileName;
    std::string m_szSecond;
    std::int32_t m_nUseCount = 0;
};
