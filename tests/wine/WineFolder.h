#pragma once

// A Windows installation folder staged from the Windows build, as the current directory, whose
// programs run under Wine in the build's own prefix and talk to Linux peers on 127.0.0.1.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/HostWindow.h"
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
        for (const char* file : {"corvane.exe", "kxds.exe", "vqdiag.exe", "vqfetch.exe", "VqResDsClient.dll",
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

    // Starts corvane.exe and waits until it says it runs; none (its output kept) when it ends
    // first or does not start in time.
    std::optional<peers::Process> StartCorvane(const std::vector<std::string>& extraEnv) const {
        auto corvane = Start({"corvane.exe"}, "corvane.out", extraEnv);
        const auto end = std::chrono::steady_clock::now() + kStartLimit;
        while (corvane && peers::ReadText(Dir() / "corvane.out").find("running (pid") == std::string::npos) {
            if (!corvane->Alive() || std::chrono::steady_clock::now() >= end) return std::nullopt;
            std::this_thread::sleep_for(peers::kPollStep);
        }
        return corvane;
    }

    // Ends corvane.exe as another program asks it to, through its window; its exit code.
    std::optional<int> CloseCorvane(peers::Process& corvane) const {
        const auto sent = RunToEnd({std::string(VQ_WINDOWS_BUILD_DIR) + "/test-bin/post_command.exe",
                                    hostwindow::kClass, hostwindow::kTitle, std::to_string(hostwindow::kCloseCommand)},
                                   "post.out");
        if (sent.exitCode != 0) return std::nullopt;
        return corvane.WaitExit(kRunLimit);
    }

private:
    testenv::ScopedWorkDir m_dir;
    bool m_staged = true;
};

// The broker simulator with its TLS port, and the roots that make its certificate trusted.
struct BrokerPeers {
    std::unique_ptr<peers::TestPki> pki;
    std::unique_ptr<peers::Broker> broker;

    static std::optional<BrokerPeers> Start(const std::vector<std::string>& brokerArgs = {}) {
        BrokerPeers p;
        p.pki = peers::TestPki::Make();
        if (!p.pki) return std::nullopt;
        peers::BrokerSetup setup;
        setup.Tls(*p.pki).Extra(brokerArgs);
        p.broker = peers::Broker::Start(setup);
        if (!p.broker) return std::nullopt;
        return p;
    }
    // The settings of an installation that uses this broker (its TLS port, or securePort when
    // given); more lines may follow.
    std::string Settings(int securePort = 0) const {
        return "[Tembrix]\nLogLevel=4\nBrokerIP=127.0.0.1\nBrokerPort=" + std::to_string(broker->Port()) +
               "\nBrokerSecurePort=" + std::to_string(securePort > 0 ? securePort : broker->TlsPort()) +
               "\nNetTimeout=10\nReportPort=0\n";
    }
    // What a program needs to trust roots: Wine maps the Linux path onto its drive Z:.
    static std::vector<std::string> Trusting(const fs::path& ca) {
        return {"SSL_CERT_FILE=" + ca.string(), "SSL_CERT_DIR="};
    }
    std::vector<std::string> Trusting() const { return Trusting(pki->Ca()); }
};

}  // namespace wine
