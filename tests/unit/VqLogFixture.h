#pragma once
// What the tests of the debug log share: a namespace of their own for the log's mutex, the
// helper programs, and the reading of the log's lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "ShmSweep.h"
#include "TestEnv.h"
#include "runtime/VqLog.h"

namespace {

namespace fs = std::filesystem;
using Messages = std::vector<std::string>;

constexpr std::uintmax_t kMegabyte = 1 << 20;
constexpr std::uintmax_t kDefaultLimit = 5'242'880;

// "LOG_MUTEX" is opened once per process, so every test of this program (and every helper it
// starts) uses one namespace of its own.
const std::string& ProgramNamespace() {
    static const std::string ns = testenv::UniqueName("vqlog");
    return ns;
}

class LogMutexCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        testenv::ScopedEnv ns("VQ_OBJECT_NAMESPACE", ProgramNamespace());
        testenv::ShmSweep sweep;
    }
};
[[maybe_unused]] auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new LogMutexCleanup);

std::string Helper(const char* name) { return std::string(VQ_TEST_BIN_DIR) + "/" + name; }

// The message texts of a debug log; every line must carry the time, date and thread prefix
// and end in CR LF.
Messages ParseMessages(const std::string& content) {
    static const std::regex kPrefix(R"(^\d\d:\d\d:\d\d \d\d/\d\d/\d{4} \( *\d+\): )");
    Messages out;
    std::size_t pos = 0;
    while (pos < content.size()) {
        const std::size_t end = content.find("\r\n", pos);
        if (end == std::string::npos) {
            ADD_FAILURE() << "line without CR LF: " << content.substr(pos);
            break;
        }
        const std::string line = content.substr(pos, end - pos);
        std::smatch match;
        if (std::regex_search(line, match, kPrefix)) {
            out.push_back(match.suffix());
        } else {
            ADD_FAILURE() << "line without prefix: " << line;
        }
        pos = end + 2;
    }
    return out;
}

Messages MessagesOf(const fs::path& file) { return ParseMessages(testenv::ReadFile(file)); }

class VqLogTest : public ::testing::Test {
protected:
    void TearDown() override { VqLog::ReleaseInstance(); }

    // A new logger over the settings given (lines of section [Tembrix]).
    static VqLog* Restart(const std::string& settings) {
        VqLog::ReleaseInstance();
        testenv::WriteFile("qix.ini", "[Tembrix]\n" + settings);
        return VqLog::GetInstance();
    }
    // The same, with no log files left from before.
    static VqLog* Fresh(const std::string& settings) {
        VqLog::ReleaseInstance();
        for (const char* f : {VqLog::kDebugLogName, VqLog::kBackupLogName, VqLog::kErrorLogName}) {
            fs::remove(f);
        }
        return Restart(settings);
    }

    testenv::ScopedWorkDir m_dir;
    testenv::ScopedEnv m_ns{"VQ_OBJECT_NAMESPACE", ProgramNamespace()};
};

}  // namespace
