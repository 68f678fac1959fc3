#include "runtime/VqLog.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <new>
#include <span>
#include <string>

#include "platform/AppendFile.h"
#include "platform/LocalTime.h"
#include "platform/NamedMutex.h"
#include "platform/SharedObject.h"
#include "platform/ThreadId.h"
#include "runtime/Flavor.h"
#include "runtime/VqSettings.h"

#if defined(__SANITIZE_ADDRESS__)
#define VQ_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VQ_LEAK_CHECKER 1
#endif
#endif
#ifdef VQ_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace {

constexpr const char* kMutexName = "LOG_MUTEX";
constexpr const char* kStateName = "LOG_STATE";
constexpr std::chrono::milliseconds kMutexWait{5000};
constexpr std::uint64_t kDefaultSizeLimit = 5'242'880;
constexpr int kLimitShift = 20;  // "LogLimit" is in megabytes
// Two-part and number messages are always handed on at this level.
constexpr int kComposedLevel = 3;
// Level of the error entries that the diagnostic build copies into the debug log.
constexpr int kErrorCopyLevel = 1;
// The rotation's error texts are formed in a buffer of this size.
constexpr std::size_t kErrorTextSize = 256;
// Room for "%02d:%02d:%02d %02d/%02d/%4d " and for "(%6d): " with any int values.
constexpr std::size_t kStampSize = 80;
constexpr std::size_t kThreadTagSize = 24;
constexpr std::string_view kLineEnd = "\r\n";

std::atomic<VqLog*> g_instance{nullptr};
std::mutex g_instanceLock;
// Written at creation only; read under "LOG_MUTEX".
std::atomic<std::uint64_t> g_sizeLimit{kDefaultSizeLimit};
// Opened by the first logger of this library and never closed or unmapped: a thread that
// loaded it may be about to lock it while the logger is released.
std::atomic<platform::NamedMutex*> g_mutex{nullptr};
std::mutex g_mutexInit;

// What every writer of the debug log shares, read and written only under "LOG_MUTEX": the file
// that the name named at the last look, its size since, and a count of the rotations and
// emptyings. A writer whose open file is that one, and who has seen every change, takes the
// size from here instead of looking at the name: a line then costs one write. Other changes
// (the file moved or deleted by another program, the current directory changed) are seen at
// the writer's first line of the next second, when it looks at the name again.
struct SharedLogState {
    std::uint64_t device;
    std::uint64_t index;
    std::uint64_t size;
    std::uint64_t changes;
    bool known;
};
// Mapped with the mutex and, like it, kept for the process's life.
std::atomic<SharedLogState*> g_state{nullptr};

// A block kept on purpose until the process ends; once the library that holds it is unloaded
// nothing points to it, and the leak checker must not report it.
void KeepForProcessLife([[maybe_unused]] const void* block) {
#ifdef VQ_LEAK_CHECKER
    __lsan_ignore_object(block);
#endif
}

// Set while this thread holds "LOG_MUTEX" inside Log: an error entry raised then (rotation,
// exception) is copied straight into the open file, without a second lock or rotation.
thread_local bool t_holdsLog = false;

// The time and date part of the line, formatted once per second. Used only under
// "LOG_MUTEX", which keeps it to one thread at a time.
struct TimeStamp {
    std::time_t second = -1;
    std::array<char, kStampSize> text{};
    std::size_t size = 0;
};
TimeStamp g_stamp;

// The thread part of the line, formatted once per thread.
struct ThreadTag {
    int tid = 0;
    std::array<char, kThreadTagSize> text{};
    std::size_t size = 0;
};
thread_local ThreadTag t_tag;

std::string_view CurrentStamp() {
    const std::time_t now = std::time(nullptr);
    if (now != g_stamp.second) {
        std::tm local {};
        platform::LocalTime(now, local);
        const int n = std::snprintf(g_stamp.text.data(), g_stamp.text.size(), "%02d:%02d:%02d %02d/%02d/%4d ",
                                    local.tm_hour, local.tm_min, local.tm_sec, local.tm_mon + 1,
                                    local.tm_mday, local.tm_year + 1900);
        g_stamp.size = n < 0 ? 0 : static_cast<std::size_t>(n);
        g_stamp.second = now;
    }
    return {g_stamp.text.data(), g_stamp.size};
}

std::string_view CurrentThreadTag() {
    const int tid = platform::CurrentThreadId();
    if (tid != t_tag.tid) {
        const int n = std::snprintf(t_tag.text.data(), t_tag.text.size(), "(%6d): ", tid);
        t_tag.size = n < 0 ? 0 : static_cast<std::size_t>(n);
        t_tag.tid = tid;
    }
    return {t_tag.text.data(), t_tag.size};
}

class HoldScope {
public:
    HoldScope() { t_holdsLog = true; }
    ~HoldScope() { t_holdsLog = false; }
    HoldScope(const HoldScope&) = delete;
    HoldScope& operator=(const HoldScope&) = delete;
};

std::string CutToBuffer(std::string text) {
    if (text.size() >= kErrorTextSize) text.resize(kErrorTextSize - 1);
    return text;
}

std::string Compose(const char* text, std::string_view detail) {
    std::string out = text ? text : "";
    out += ": ";
    out += detail;
    return out;
}

}  // namespace

void VqLog::Configure() {
    VqSettings* settings = VqSettings::GetInstance();
    m_nLogLevel.store(settings ? settings->GetSettingInt("LogLevel", 0) : 0, std::memory_order_relaxed);
    const bool reset = settings && settings->GetSettingInt("LogReset", 0) != 0;
    CreateMutex();
    if (reset) {
        // Under the mutex, so that the other writers learn that the size they share is gone.
        platform::NamedMutex* mutex = g_mutex.load(std::memory_order_acquire);
        const auto locked = mutex ? mutex->Lock(kMutexWait) : platform::NamedMutex::LockResult::Failed;
        const bool held = locked == platform::NamedMutex::LockResult::Acquired ||
                          locked == platform::NamedMutex::LockResult::Abandoned;
        platform::AppendFile::Truncate(kDebugLogName);
        platform::AppendFile::Truncate(kErrorLogName);
        if (held) {
            ForgetSharedSize();
            mutex->Unlock();
        }
    }
    int limit = settings ? settings->GetSettingInt("LogLimit", 0) : 0;
    // Kept in 64 bits: a limit of 4096 MB or more would wrap to 0 in 32 and rotate per line.
    g_sizeLimit.store(limit != 0 ? std::uint64_t{static_cast<std::uint32_t>(limit)} << kLimitShift
                                 : kDefaultSizeLimit);
}

VqLog* VqLog::GetInstance() {
    if (VqLog* log = g_instance.load(std::memory_order_acquire)) return log;
    std::lock_guard lock(g_instanceLock);
    VqLog* log = g_instance.load(std::memory_order_relaxed);
    if (!log) {
        // Static storage that is never destroyed: no destructor at exit, no heap block to leak.
        alignas(VqLog) static std::byte storage[sizeof(VqLog)];
        static VqLog* const kept = new (storage) VqLog();
        log = kept;
        try {
            log->Configure();
        } catch (const std::exception&) {
            // The settings could not be read: the logger keeps what it had.
        }
        g_instance.store(log, std::memory_order_release);
    }
    return log;
}

void VqLog::ReleaseInstance() {
    std::lock_guard lock(g_instanceLock);
    VqLog* log = g_instance.load(std::memory_order_relaxed);
    if (!log) return;
    log->Log("VqLog::ReleaseInstance", 3);
    g_instance.store(nullptr, std::memory_order_release);
    // The object and the mutex stay for threads that still hold them; only the file goes, so
    // that an unloaded library leaves no descriptor open.
    log->CloseDebugLog();
}

void VqLog::CloseDebugLog() {
    platform::NamedMutex* mutex = g_mutex.load(std::memory_order_acquire);
    if (!mutex) return;
    switch (mutex->Lock(kMutexWait)) {
        case platform::NamedMutex::LockResult::Acquired:
        case platform::NamedMutex::LockResult::Abandoned:
            m_debugLog.reset();
            mutex->Unlock();
            return;
        case platform::NamedMutex::LockResult::TimedOut:
        case platform::NamedMutex::LockResult::Failed:
            // Another thread may be writing to it: closing now could send its line elsewhere.
            return;
    }
}

void VqLog::CreateMutex() {
    std::lock_guard lock(g_mutexInit);
    if (g_mutex.load(std::memory_order_acquire)) return;
    int error = 0;
    auto mutex = platform::NamedMutex::Open(kMutexName, &error);
    if (!mutex) {
        // The debug log cannot be used without the mutex; the error log still can.
        char text[kErrorTextSize];
        std::snprintf(text, sizeof text, "VqLog::CreateMutex error: %d.", error);
        LogError(text, nullptr, nullptr);
        return;
    }
    // Without the shared state every line looks at the name, as before it existed.
    auto state = platform::SharedObject::Open(kStateName, sizeof(SharedLogState), [](std::span<std::byte>) { return true; });
    if (state) {
        auto* keptState = new (std::nothrow) platform::SharedObject(std::move(*state));
        if (keptState) {
            KeepForProcessLife(keptState);
            g_state.store(keptState->As<SharedLogState>(), std::memory_order_release);
        }
    }
    auto* kept = new (std::nothrow) platform::NamedMutex(std::move(*mutex));
    if (kept) KeepForProcessLife(kept);
    g_mutex.store(kept, std::memory_order_release);
}

bool VqLog::Log(const char* text, int level) {
    platform::NamedMutex* mutex = g_mutex.load(std::memory_order_acquire);
    if (!mutex) return true;
    switch (mutex->Lock(kMutexWait)) {
        case platform::NamedMutex::LockResult::Acquired:
            break;
        case platform::NamedMutex::LockResult::Abandoned:
            // The message is dropped, but the mutex we now own must not stay owned.
            mutex->Unlock();
            return false;
        case platform::NamedMutex::LockResult::TimedOut:
            return false;
        case platform::NamedMutex::LockResult::Failed:
            return true;
    }
    {
        HoldScope hold;
        try {
            if (level <= GetLogLevel()) WriteLocked(text ? text : "");
        } catch (const std::exception&) {
            LogError("Exception writing log statement!", nullptr, nullptr);
        }
    }
    if (!mutex->Unlock()) {
        try {
            std::string message = "Could not write message to log file! : ";
            message += text ? text : "";
            LogError(message.c_str(), nullptr, nullptr);
        } catch (const std::exception&) {
            // Nothing is left to report it with.
        }
    }
    return true;
}

bool VqLog::Log(const char* text, const char* detail, int level) {
    if (level > GetLogLevel()) return false;
    try {
        return Log(Compose(text, detail ? detail : "").c_str(), kComposedLevel);
    } catch (const std::exception&) {
        LogError("Exception writing log statement!", nullptr, nullptr);
        return true;
    }
}

bool VqLog::LogNumber(const char* text, long long number, int level) {
    if (level > GetLogLevel()) return false;
    try {
        std::string composed = text ? text : "";
        composed += std::to_string(number);
        return Log(composed.c_str(), kComposedLevel);
    } catch (const std::exception&) {
        LogError("Exception writing log statement!", nullptr, nullptr);
        return true;
    }
}

bool VqLog::LogError(const char* text, const char* code, const char* details) {
    try {
        return WriteError(text ? text : "", code, details);
    } catch (const std::exception&) {
        return false;
    }
}

bool VqLog::WriteError(const char* message, const char* code, const char* details) {
    const char* codeText = code ? code : "Unknown";
    if (kFlavor == Flavor::Diagnostic) {
        if (t_holdsLog) {
            // Raised inside a locked write (rotation, exception): append directly, as the
            // two-part form would, but without taking the lock again or testing the size.
            if (kErrorCopyLevel <= GetLogLevel() && kComposedLevel <= GetLogLevel()) {
                DebugLogSize();
                AppendLocked(Compose(message, codeText));
                if (details) AppendLocked(Compose(message, details));
            }
        } else {
            Log(message, codeText, kErrorCopyLevel);
            if (details) Log(message, details, kErrorCopyLevel);
        }
    }
    std::optional<platform::AppendFile> file = platform::AppendFile::Open(kErrorLogName);
    if (!file) return false;
    std::string_view tail = details ? " Details: " : "";
    const std::string_view parts[] = {message, "(ErrCode: ", codeText, tail, details ? details : "", ")", kLineEnd};
    file->Write(parts);
    return true;
}

void VqLog::WriteLocked(std::string_view text) {
    if (DebugLogSize() > g_sizeLimit.load(std::memory_order_relaxed) && RotateLocked()) {
        // Our descriptor now points at the backup.
        m_debugLog.reset();
        ForgetSharedSize();
    }
    AppendLocked(text);
}

// Makes m_debugLog the file that "VqDebug.log" names in the current directory (none when there
// is none) and returns that file's size: from the shared state while it holds for our file,
// else by one look at the name, which also covers a deletion or a move by any program and a
// change of the current directory.
std::uint64_t VqLog::DebugLogSize() {
    SharedLogState* state = g_state.load(std::memory_order_acquire);
    const std::time_t now = std::time(nullptr);
    if (state && state->known && m_debugLog && now == m_lookedAt && state->changes == m_seenChanges &&
        state->device == m_debugLog->Id().device && state->index == m_debugLog->Id().index)
        return state->size;
    m_lookedAt = now;
    const std::optional<platform::AppendFile::Named> named = platform::AppendFile::LookUp(kDebugLogName);
    if (!named) {
        m_debugLog.reset();
        if (state) state->known = false;
        return 0;
    }
    if (m_debugLog && named->identity != m_debugLog->Id()) m_debugLog.reset();
    if (state) {
        *state = {named->identity.device, named->identity.index, named->size, state->changes, true};
        m_seenChanges = state->changes;
    }
    return named->size;
}

void VqLog::ForgetSharedSize() {
    if (SharedLogState* state = g_state.load(std::memory_order_acquire)) {
        ++state->changes;
        state->known = false;
    }
}

bool VqLog::RotateLocked() {
    platform::RemoveFile(kBackupLogName);
    if (platform::RenameFile(kDebugLogName, kBackupLogName) == 0) return true;
    platform::RemoveFile(kBackupLogName);
    const int error = platform::RenameFile(kDebugLogName, kBackupLogName);
    if (error == 0) return true;
    LogError("Could not move file!", kDebugLogName, nullptr);
    LogError(CutToBuffer("Error code = " + std::to_string(error)).c_str(), nullptr, nullptr);
    LogError(CutToBuffer("Error string = " + platform::FileErrorText(error)).c_str(), nullptr, nullptr);
    return false;
}

void VqLog::AppendLocked(std::string_view text) {
    if (!m_debugLog) {
        m_debugLog = platform::AppendFile::Open(kDebugLogName);
        if (!m_debugLog) return;  // dropped silently
    }
    const std::string_view parts[] = {CurrentStamp(), CurrentThreadTag(), text, kLineEnd};
    if (!m_debugLog->Write(parts)) return;
    SharedLogState* state = g_state.load(std::memory_order_acquire);
    if (state && state->known && state->device == m_debugLog->Id().device && state->index == m_debugLog->Id().index)
        for (std::string_view part : parts) state->size += part.size();
}
