#pragma once

#include <atomic>
#include <concepts>
#include <ctime>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/AppendFile.h"

// The levelled debug log "VqDebug.log" and the error log "VqErrLog.log" in the current
// directory. All writers of every process serialise on the named mutex "LOG_MUTEX".
//
// A thread may still be logging when the logger is released (a module unloading, the process
// exiting), so neither the logger object nor the mutex handle is ever destroyed: a release
// closes the kept file and forgets the instance, and the next GetInstance configures the same
// object afresh from the settings.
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

    int GetLogLevel() const { return m_nLogLevel.load(std::memory_order_relaxed); }

    VqLog(const VqLog&) = delete;
    VqLog& operator=(const VqLog&) = delete;

private:
    VqLog() = default;
    ~VqLog() = default;
    // What creation does: reads the settings, empties the files for LogReset, opens the mutex.
    void Configure();
    // Closes the kept debug log under "LOG_MUTEX".
    void CloseDebugLog();
    bool LogNumber(const char* text, long long number, int level);
    bool WriteError(const char* message, const char* code, const char* details);

    // The rest runs with "LOG_MUTEX" held by the calling thread.
    void WriteLocked(std::string_view text);
    std::uint64_t DebugLogSize();
    // Tells every writer that the file's size must be looked up again (a rotation, an emptying).
    static void ForgetSharedSize();
    bool RotateLocked();
    void AppendLocked(std::string_view text);

    // Read by threads that may hold the logger while it is configured again.
    std::atomic<int> m_nLogLevel{0};
    // "VqDebug.log" kept open between messages; checked against the name at the first line of
    // each second and after any writer's rotation.
    std::optional<platform::AppendFile> m_debugLog;
    // When this logger last looked at the name, and how many shared changes it had seen then.
    std::time_t m_lookedAt = -1;
    std::uint64_t m_seenChanges = 0;
};
