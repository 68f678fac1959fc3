#pragma once

#include <concepts>
#include <cstdint>
#include <string_view>

#include "platform/UniqueFd.h"

// The levelled debug log "VqDebug.log" and the error log "VqErrLog.log" in the current
// directory. All writers of every process serialise on the named mutex "LOG_MUTEX".
class VqLog {
public:
    static constexpr const char* kDebugLogName = "VqDebug.log";
    static constexpr const char* kBackupLogName = "VqDebuglog.bak";
    static constexpr const char* kErrorLogName = "VqErrLog.log";

    static VqLog* GetInstance();
    static void ReleaseInstance();

    // One line when level <= the configured level. False only when the mutex was not had.
    bool Log(const char* text, int level);
    // text ": " detail, written at level 3 when level passes.
    bool Log(const char* text, const char* detail, int level);
    // text directly followed by number in signed decimal, written at level 3 when level passes.
    template <std::integral N>
    bool Log(const char* text, N number, int level) {
        return LogNumber(text, static_cast<long long>(number), level);
    }
    bool LogError(const char* text, const char* code, const char* details);
    void CreateMutex();

    int GetLogLevel() const { return m_nLogLevel; }

    VqLog(const VqLog&) = delete;
    VqLog& operator=(const VqLog&) = delete;

private:
    VqLog();
    ~VqLog();
    bool LogNumber(const char* text, long long number, int level);
    bool WriteError(const char* message, const char* code, const char* details);

    // The rest runs with "LOG_MUTEX" held by the calling thread.
    void WriteLocked(std::string_view text);
    std::uint64_t SyncDebugLog();
    bool RotateLocked();
    void AppendLocked(std::string_view text);

    int m_nLogLevel = 0;
    // "VqDebug.log" kept open between messages; checked against the name before each write.
    platform::UniqueFd m_debugLog;
    std::uint64_t m_debugDev = 0;
    std::uint64_t m_debugIno = 0;
};
