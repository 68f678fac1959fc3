#pragma once

// A launcher test's world: a private folder as the current directory, a registry stand-in of
// its own, and stub programs as the only ones on PATH (kx, kxdsshare, kxdsview, kxmsg, corvane, xdg-open) that
// each append one record of how they were started: program and arguments, split by \x1f.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/Messages.h"
#include "tests/unit/TestEnv.h"

namespace guitest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr auto kWaitLimit = 10s;
inline const std::vector<std::string> kStubPrograms = {"kx", "kxdsshare", "kxdsview", "kxmsg", "corvane", "xdg-open"};

// What the launcher told the user.
class RecordedMessages : public launcher::Messages {
public:
    void Inform(QWidget*, const QString& text) override { shown.push_back("info: " + text.toStdString()); }
    void Error(QWidget*, const QString& text) override { shown.push_back("error: " + text.toStdString()); }
    std::vector<std::string> shown;
};

// Lets queued events run for a moment.
inline void Pump(std::chrono::milliseconds time = 50ms) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents();
        std::this_thread::sleep_for(5ms);
    }
}

class LauncherFixture : public ::testing::Test {
protected:
    LauncherFixture()
        : m_bin(m_work.path() / "bin"),
          m_records(m_work.path() / "started.log"),
          m_path("PATH", m_bin.string()),
          m_registry("VQ_REGISTRY_DIR", (m_work.path() / "registry").string()) {
        fs::create_directories(m_bin);
        fs::create_directories(m_work.path() / "registry");
        for (const auto& program : kStubPrograms) AddStub(program);
    }

    void AddStub(const std::string& program) {
        const fs::path script = m_bin / program;
        testenv::WriteFile(script, "#!/bin/sh\nrecord=$(printf '%s\\037' \"${0##*/}\" \"$@\")\n"
                                   "printf '%s\\n' \"$record\" >> '" + m_records.string() + "'\n");
        ::chmod(script.c_str(), 0700);
    }
    void RemoveStub(const std::string& program) { fs::remove(m_bin / program); }

    // The recent-file list of the registry stand-in, "File1" onwards; an empty value is written
    // as an empty entry.
    void WriteRecentFiles(const std::vector<std::pair<std::string, std::string>>& values) {
        std::string text = "[Software\\Quellmark\\Plovant\\Recent File List]\n";
        for (const auto& [name, value] : values) text += name + "=" + value + "\n";
        testenv::WriteFile(m_work.path() / "registry/HKEY_CURRENT_USER.ini", text);
    }

    // Every start so far, each as program and arguments.
    std::vector<std::vector<std::string>> Started() const {
        std::vector<std::vector<std::string>> runs;
        std::istringstream lines(testenv::ReadFile(m_records));
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> run;
            std::string field;
            std::istringstream fields(line);
            while (std::getline(fields, field, '\x1f')) run.push_back(field);
            runs.push_back(run);
        }
        return runs;
    }
    // Waits, with a bound, until there are at least n starts, and returns them all.
    std::vector<std::vector<std::string>> WaitForStarts(std::size_t n) const {
        const auto end = std::chrono::steady_clock::now() + kWaitLimit;
        while (Started().size() < n && std::chrono::steady_clock::now() < end) Pump(20ms);
        return Started();
    }

    const fs::path& Dir() const { return m_work.path(); }

    testenv::ScopedWorkDir m_work;
    fs::path m_bin;
    fs::path m_records;
    testenv::ScopedEnv m_path;
    testenv::ScopedEnv m_registry;
    RecordedMessages m_messages;
};

}  // namespace guitest
