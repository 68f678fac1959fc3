#include "runtime/VqLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TestEnv.h"
#include "VqLogFixture.h"
#include "platform/LocalTime.h"
#include "platform/ThreadId.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

TEST_F(VqLogTest, LevelDecidesWhatIsWritten) {
    struct Case {
        int logLevel;
        Messages written;
    };
    const Case cases[] = {
        {0, {}},
        {1, {"one-1"}},
        {2, {"one-1"}},
        {3, {"one-1", "one-3", "two-1: d", "num-1 7"}},
        {4, {"one-1", "one-3", "one-4", "two-1: d", "num-1 7", "two-4: d"}},
    };
    for (const Case& c : cases) {
        VqLog* log = Fresh("LogLevel=" + std::to_string(c.logLevel) + "\n");
        ASSERT_NE(log, nullptr);
        EXPECT_EQ(log->GetLogLevel(), c.logLevel);
        EXPECT_TRUE(log->Log("one-1", 1));
        EXPECT_TRUE(log->Log("one-3", 3));
        EXPECT_TRUE(log->Log("one-4", 4));
        // Composed forms give up before composing when the caller's level does not pass.
        EXPECT_EQ(log->Log("two-1", "d", 1), c.logLevel >= 1);
        EXPECT_EQ(log->Log("num-1 ", 7, 1), c.logLevel >= 1);
        EXPECT_EQ(log->Log("two-4", "d", 4), c.logLevel >= 4);
        EXPECT_EQ(MessagesOf(VqLog::kDebugLogName), c.written) << "LogLevel " << c.logLevel;
    }
}

std::string ExpectedLine(std::time_t when, const std::string& text) {
    std::tm local {};
    platform::LocalTime(when, local);
    std::ostringstream line;
    line << std::put_time(&local, "%H:%M:%S %m/%d/%Y") << " (" << std::setw(6) << platform::CurrentThreadId()
         << "): " << text << "\r\n";
    return line.str();
}

TEST_F(VqLogTest, LineCarriesTimeDateAndThread) {
    VqLog* log = Fresh("LogLevel=1\n");
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(log->Log("Connecting to broker", 1));
    const std::time_t after = std::time(nullptr);
    const std::string content = testenv::ReadFile(VqLog::kDebugLogName);
    EXPECT_TRUE(content == ExpectedLine(before, "Connecting to broker") ||
                content == ExpectedLine(after, "Connecting to broker"))
        << content;
}

TEST_F(VqLogTest, ComposedForms) {
    VqLog* log = Fresh("LogLevel=3\n");
    log->Log("file size= ", 1234, 3);
    log->Log("offset ", -42, 1);
    log->Log("min= ", INT_MIN, 1);
    log->Log("big= ", ULLONG_MAX >> 1, 1);
    log->Log("GetSetting, Value = ", "abc", 1);
    log->Log("no detail", nullptr, 1);
    EXPECT_EQ(MessagesOf(VqLog::kDebugLogName),
              (Messages{"file size= 1234", "offset -42", "min= -2147483648", "big= 9223372036854775807",
                        "GetSetting, Value = : abc", "no detail: "}));
}

TEST_F(VqLogTest, ErrorEntries) {
    struct Case {
        const char* text;
        const char* code;
        const char* details;
        int logLevel;
        std::string errorLine;
        Messages copied;  // this program is the diagnostic build: entries reach the debug log
    };
    const Case cases[] = {
        {"Could not move file!", "VqDebug.log", nullptr, 3, "Could not move file!(ErrCode: VqDebug.log)\r\n",
         {"Could not move file!: VqDebug.log"}},
        {"Exception writing log statement!", nullptr, nullptr, 4,
         "Exception writing log statement!(ErrCode: Unknown)\r\n", {"Exception writing log statement!: Unknown"}},
        {"Send failed", "10054", "peer reset", 3, "Send failed(ErrCode: 10054 Details: peer reset)\r\n",
         {"Send failed: 10054", "Send failed: peer reset"}},
        {"Send failed", nullptr, "peer reset", 3, "Send failed(ErrCode: Unknown Details: peer reset)\r\n",
         {"Send failed: Unknown", "Send failed: peer reset"}},
        // Copied as two-part messages, so not below log level 3.
        {"Send failed", "1", "x", 2, "Send failed(ErrCode: 1 Details: x)\r\n", {}},
    };
    for (const Case& c : cases) {
        VqLog* log = Fresh("LogLevel=" + std::to_string(c.logLevel) + "\n");
        EXPECT_TRUE(log->LogError(c.text, c.code, c.details));
        EXPECT_EQ(testenv::ReadFile(VqLog::kErrorLogName), c.errorLine);
        EXPECT_EQ(MessagesOf(VqLog::kDebugLogName), c.copied) << c.errorLine;
    }
}

TEST_F(VqLogTest, NoSettingsFileWritesNoDebugLineButStillErrors) {
    ASSERT_FALSE(fs::exists("qix.ini"));
    VqLog::ReleaseInstance();
    VqLog* log = VqLog::GetInstance();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->GetLogLevel(), 0);
    EXPECT_TRUE(log->Log("ignored", 1));
    EXPECT_FALSE(log->Log("ignored", "too", 1));
    EXPECT_TRUE(log->LogError("Could not move file!", "VqDebug.log", nullptr));
    EXPECT_FALSE(fs::exists(VqLog::kDebugLogName));
    EXPECT_EQ(testenv::ReadFile(VqLog::kErrorLogName), "Could not move file!(ErrCode: VqDebug.log)\r\n");
}

TEST_F(VqLogTest, FilesThatCannotBeOpened) {
    VqLog* log = Fresh("LogLevel=4\n");
    fs::create_directory(VqLog::kDebugLogName);
    fs::create_directory(VqLog::kErrorLogName);
    EXPECT_TRUE(log->Log("dropped silently", 1));
    EXPECT_FALSE(log->LogError("lost", nullptr, nullptr));
}

TEST_F(VqLogTest, RotatesOnlyPastTheLimitAndReplacesTheBackup) {
    struct Case {
        std::string logLimit;
        std::uintmax_t limit;
    };
    const Case cases[] = {{"1", kMegabyte}, {"0", kDefaultLimit}};
    for (const Case& c : cases) {
        VqLog* log = Fresh("LogLevel=1\nLogLimit=" + c.logLimit + "\n");
        testenv::WriteFile(VqLog::kBackupLogName, "old backup");
        testenv::WriteFile(VqLog::kDebugLogName, std::string(c.limit, 'a'));

        ASSERT_TRUE(log->Log("at the limit", 1));
        EXPECT_EQ(testenv::ReadFile(VqLog::kBackupLogName), "old backup") << "rotated at exactly the limit";
        const std::string full = testenv::ReadFile(VqLog::kDebugLogName);
        ASSERT_GT(full.size(), c.limit);
        EXPECT_TRUE(full.ends_with("at the limit\r\n"));

        ASSERT_TRUE(log->Log("past the limit", 1));
        EXPECT_EQ(testenv::ReadFile(VqLog::kBackupLogName), full) << "LogLimit " << c.logLimit;
        EXPECT_EQ(MessagesOf(VqLog::kDebugLogName), Messages{"past the limit"});
    }
}

TEST_F(VqLogTest, LargeLimitDoesNotWrapToZero) {
    VqLog* log = Fresh("LogLevel=1\nLogLimit=4096\n");
    ASSERT_TRUE(log->Log("first", 1));
    ASSERT_TRUE(log->Log("second", 1));
    EXPECT_FALSE(fs::exists(VqLog::kBackupLogName));
    EXPECT_EQ(MessagesOf(VqLog::kDebugLogName), (Messages{"first", "second"}));
}

TEST_F(VqLogTest, LogResetEmptiesBothFilesAtEachCreation) {
    VqLog* log = Fresh("LogLevel=3\nLogReset=1\n");
    log->Log("one", 1);
    log->LogError("err", nullptr, nullptr);
    EXPECT_EQ(MessagesOf(VqLog::kDebugLogName), (Messages{"one", "err: Unknown"}));

    Restart("LogLevel=3\nLogReset=1\n");
    EXPECT_TRUE(fs::exists(VqLog::kDebugLogName));
    EXPECT_EQ(fs::file_size(VqLog::kDebugLogName), 0u);
    EXPECT_EQ(fs::file_size(VqLog::kErrorLogName), 0u);

    VqLog::GetInstance()->Log("kept", 1);
    Restart("LogLevel=3\n");
    EXPECT_EQ(MessagesOf(VqLog::kDebugLogName), (Messages{"kept", "VqLog::ReleaseInstance"}));
}

TEST_F(VqLogTest, ReleaseInstanceIsLoggedAtLevelThree) {
    Fresh("LogLevel=3\n");
    VqLog::ReleaseInstance();
    EXPECT_EQ(MessagesOf(VqLog::kDebugLogName), Messages{"VqLog::ReleaseInstance"});

    Fresh("LogLevel=2\n");
    VqLog::ReleaseInstance();
    EXPECT_FALSE(fs::exists(VqLog::kDebugLogName));
}

TEST_F(VqLogTest, OneLoggerEvenWhenThreadsRace) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 20;
    testenv::WriteFile("qix.ini", "[Tembrix]\nLogLevel=1\n");
    for (int round = 0; round < kRounds; ++round) {
        VqLog::ReleaseInstance();
        // A spun start: GCC 12's std::latch can miss a wake-up where the system has no futex.
        std::atomic<int> arrived{0};
        std::vector<VqLog*> seen(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                arrived.fetch_add(1);
                while (arrived.load() < kThreads) std::this_thread::yield();
                seen[i] = VqLog::GetInstance();
            });
        }
        for (auto& t : threads) t.join();
        ASSERT_NE(seen[0], nullptr);
        for (VqLog* log : seen) EXPECT_EQ(log, seen[0]) << "round " << round;
    }
}

// What a module's unload (or the process's exit) does while its other threads still log.
TEST_F(VqLogTest, ThreadsGoOnLoggingWhileTheLoggerIsReleased) {
    constexpr int kThreads = 3;
    constexpr int kReleases = 300;
    Fresh("LogLevel=1\n");
    std::atomic<bool> stop{false};
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&stop] {
            while (!stop.load()) VqLog::GetInstance()->Log("still logging", 1);
        });
    }
    for (int i = 0; i < kReleases; ++i) {
        VqLog::ReleaseInstance();
        VqLog::GetInstance();
    }
    stop = true;
    threads.clear();
    EXPECT_TRUE(VqLog::GetInstance()->Log("after", 1));
    const Messages written = MessagesOf(VqLog::kDebugLogName);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), "after");
}

TEST_F(VqLogTest, ProcessesWritingAtOnceKeepLinesWholeAndRotateOnce) {
    constexpr int kWriters = 4;
    constexpr int kLines = 1500;
    constexpr int kPadding = 200;  // about 250 bytes a line: 1.5 MB in all, one rotation at 1 MB
    Fresh("LogLevel=1\nLogLimit=1\n");
    {
        std::vector<std::unique_ptr<testenv::ChildProcess>> writers;
        for (int id = 0; id < kWriters; ++id) {
            writers.push_back(std::make_unique<testenv::ChildProcess>(std::vector<std::string>{
                Helper("vqlog_writer"), "lines", std::to_string(id), std::to_string(kLines), std::to_string(kPadding)}));
        }
        for (auto& w : writers) EXPECT_TRUE(w->ExitedCleanly());
    }
    const std::string backup = testenv::ReadFile(VqLog::kBackupLogName);
    const std::string current = testenv::ReadFile(VqLog::kDebugLogName);
    EXPECT_GT(backup.size(), kMegabyte);
    EXPECT_LE(current.size(), kMegabyte);
    // Rotated by the first write that found the file past the limit, not later.
    const std::size_t lastLine = backup.rfind("\r\n", backup.size() - 3);
    ASSERT_NE(lastLine, std::string::npos);
    EXPECT_LE(lastLine + 2, kMegabyte);

    Messages all = ParseMessages(backup);
    const Messages after = ParseMessages(current);
    all.insert(all.end(), after.begin(), after.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kWriters * kLines));

    static const std::regex kText("writer (\\d) line (\\d+) x{" + std::to_string(kPadding) + "}");
    std::vector<int> next(kWriters, 0);
    for (const std::string& text : all) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, kText)) << text;
        const int id = std::stoi(m[1]);
        ASSERT_LT(id, kWriters);
        EXPECT_EQ(std::stoi(m[2]), next[id]) << "writer " << id << " out of order or lost a line";
        next[id] = std::stoi(m[2]) + 1;
    }
    for (int id = 0; id < kWriters; ++id) EXPECT_EQ(next[id], kLines) << "writer " << id;
}

TEST_F(VqLogTest, WriterKilledHoldingTheMutexCostsOneMessage) {
    VqLog* log = Fresh("LogLevel=1\n");
    testenv::ChildProcess holder({Helper("named_mutex_holder"), "LOG_MUTEX"});
    ASSERT_EQ(holder.ReadLine(), "locked");
    holder.Kill();
    holder.Wait();

    EXPECT_FALSE(log->Log("dropped", 1));
    // Not left owned by this thread: another process gets it at once, and so do we.
    testenv::ChildProcess other({Helper("vqlog_writer"), "once", "from another process"});
    EXPECT_TRUE(other.ExitedCleanly());
    EXPECT_TRUE(log->Log("written", 1));
    EXPECT_EQ(MessagesOf(VqLog::kDebugLogName), (Messages{"from another process", "written"}));
}

TEST_F(VqLogTest, MutexHeldPastTheWaitDropsTheMessage) {
    VqLog* log = Fresh("LogLevel=1\n");
    testenv::ChildProcess holder({Helper("named_mutex_holder"), "LOG_MUTEX"});
    ASSERT_EQ(holder.ReadLine(), "locked");
    EXPECT_FALSE(log->Log("lost", 1));
    holder.CloseStdin();
    EXPECT_EQ(holder.ReadLine(), "unlocked");
    EXPECT_TRUE(holder.ExitedCleanly());
    EXPECT_TRUE(log->Log("after", 1));
    EXPECT_EQ(MessagesOf(VqLog::kDebugLogName), Messages{"after"});
}

}  // namespace
