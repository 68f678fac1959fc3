#pragma once

// A Windows installation folder staged from the Windows build, as the current directory, whose
// programs run under Wine in the build's own prefix and talk to Linux peers on 127.0.0.1.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/peer/Peers.h"
#include "tests/unit/TestEnv.h"

namespace wine {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Wine starts slowly on a loaded machine: every wait here is generous but bounded.
inline constexpr auto kRunLimit = 120s;
inline constexpr auto kStartLimit = 60s;

// What one program printed and how it ended.
struct Run {
    int exitCode = -1;
    std::string output;
};

class WineFolder {
public:
    WineFolder() {
        const fs::path bin = fs::path(VQ_WINDOWS_BUILD_DIR) / "bin";
        for (const char* file : {"corvane.exe", "vqdiag.exe", "vqfetch.exe", "VqResDsClient.dll",
                                 "VqDiagnosticModule.dll", "VqLoginModule.dll", "VqKxModule.dll", "sealkit.dll",
                                 "libssl-3-x64.dll", "libcrypto-3-x64.dll"}) {
            std::error_code ec;
            fs::copy_file(bin / file, Dir() / file, ec);
            m_staged = m_staged && !ec;
        }
        std::error_code ec;
        for (const char* folder : {"vclient", "doc"})
            fs::copy(fs::path(VQ_SOURCE_DIR) / "install" / folder, Dir() / folder, fs::copy_options::recursive, ec);
        m_staged = m_staged && !ec;
    }

    bool Staged() const { return m_staged; }
    const fs::path& Dir() const { return m_dir.path(); }

    void WriteSettings(const std::string& text) const { testenv::WriteFile(Dir() / "qix.ini", text); }

    // Starts program (a file of the folder) under Wine; its output goes to outName.
    // extraEnv: "NAME=value" entries, passed through Wine to the program.
    std::optional<peers::Process> Start(const std::vector<std::string>& args, const std::string& outName,
                                        const std::vector<std::string>& extraEnv = {}) const {
        std::vector<std::string> argv{VQ_WINE_RUN, VQ_WINE_PREFIX};
        argv.insert(argv.end(), args.begin(), args.end());
        return peers::Process::Start(argv, Dir() / outName, extraEnv);
    }

    // Runs a program to its end.
    Run RunToEnd(const std::vector<std::string>& args, const std::string& outName,
                 const std::vector<std::string>& extraEnv = {}) const {
        Run run;
        auto proc = Start(args, outName, extraEnv);
        if (!proc) return run;
        if (const auto code = proc->WaitExit(kRunLimit)) run.exitCode = *code;
        run.output = peers::ReadText(Dir() / outName);
        return run;
    }

    std::string DebugLog() const { return peers::ReadText(Dir() / "VqDebug.log"); }

private:
    testenv::ScopedWorkDir m_dir;
    bool m_staged = true;
};

}  // namespace wine
