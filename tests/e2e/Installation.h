#pragma once

// An installation folder staged from the built programs and plug-ins, with the broker
// simulator beside it, a running corvane, and kxds clients started as separate processes.
// The test process shares the folder's private object namespace and runtime directory.
#include <sstream>

#include "platform/NamedWindow.h"
#include "tests/peer/Peers.h"
#include "tests/unit/TestEnv.h"

namespace e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline constexpr auto kStartLimit = 20s;
inline constexpr auto kClientLimit = 60s;

// What one kxds run printed and how it ended.
struct KxdsRun {
    int exitCode = -1;
    std::string output;
};

class Installation {
public:
    // Copies the installation's files, writes qix.ini for the broker and starts the broker
    // with its users ("name:password:Full Name") and any further options.
    bool Stage(const std::vector<std::string>& users, int netTimeoutSeconds,
               const std::vector<std::string>& brokerOptions = {}) {
        std::stringstream files(VQ_INSTALL_FILES);
        std::string file;
        while (std::getline(files, file, '|')) {
            std::error_code ec;
            fs::copy_file(file, Dir() / fs::path(file).filename(), fs::copy_options::overwrite_existing, ec);
            if (ec) return false;
        }
        // Passwords go to the broker's TLS port, as in an installation; the children trust the test CA.
        m_pki = peers::TestPki::Make();
        if (!m_pki) return false;
        peers::BrokerSetup setup;
        setup.Tls(*m_pki);
        for (const auto& u : users) setup.Extra({"--user", u});
        setup.Extra(brokerOptions);
        m_broker = peers::Broker::Start(setup);
        if (!m_broker) return false;
        testenv::WriteFile(Dir() / "qix.ini", "[Tembrix]\nLogLevel=4\nLogLimit=0\nBrokerIP=127.0.0.1\nBrokerPort=" +
                                                  std::to_string(m_broker->Port()) +
                                                  "\nBrokerSecurePort=" + std::to_string(m_broker->TlsPort()) +
                                                  "\nUserSID=0\nUserUID=0\nNetTimeout=" +
                                                  std::to_string(netTimeoutSeconds) + "\n");
        return true;
    }

    // Starts corvane in the folder and waits until its window is up and its listener runs.
    bool StartCorvane() {
        auto proc = peers::Process::Start({(Dir() / "corvane").string()}, Dir() / "corvane.out", Env());
        if (!proc) return false;
        m_corvane = std::move(*proc);
        // The output file keeps what earlier runs wrote: only this one's line counts.
        const std::string running = "running (pid " + std::to_string(m_corvane->Pid()) + ")";
        const auto end = std::chrono::steady_clock::now() + kStartLimit;
        while (std::chrono::steady_clock::now() < end) {
            if (!m_corvane->Alive()) return false;
            if (platform::NamedWindow::Find("Corvane", "Corvane") &&
                peers::ReadText(Dir() / "corvane.out").find(running) != std::string::npos)
                return true;
            std::this_thread::sleep_for(peers::kPollStep);
        }
        return false;
    }

    // extraEnv: "NAME=value" entries for this program alone.
    std::optional<peers::Process> StartProgram(const std::vector<std::string>& argv, const std::string& outName,
                                               const std::vector<std::string>& extraEnv = {}) {
        std::vector<std::string> env = Env();
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        return peers::Process::Start(argv, Dir() / outName, env);
    }
    std::optional<peers::Process> StartKxds(const std::vector<std::string>& requests, const std::string& outName) {
        std::vector<std::string> argv{VQ_KXDS};
        argv.insert(argv.end(), requests.begin(), requests.end());
        return StartProgram(argv, outName);
    }
    KxdsRun Finish(std::optional<peers::Process>& proc, const std::string& outName) {
        KxdsRun run;
        if (!proc) return run;
        run.exitCode = proc->WaitExit(kClientLimit).value_or(-1);
        run.output = peers::ReadText(Dir() / outName);
        return run;
    }
    KxdsRun Kxds(const std::vector<std::string>& requests) {
        const std::string out = "kxds-" + std::to_string(++m_runs) + ".out";
        auto proc = StartKxds(requests, out);
        return Finish(proc, out);
    }

    const fs::path& Dir() const { return m_work.path(); }
    peers::Broker& Broker() { return *m_broker; }
    peers::Process& Corvane() { return *m_corvane; }
    std::string DebugLog() const { return peers::ReadText(Dir() / "VqDebug.log"); }

private:
    // Children find the staged libraries beside them, as an installed folder does.
    std::vector<std::string> Env() const {
        return {"LD_LIBRARY_PATH=" + Dir().string(), "SSL_CERT_FILE=" + m_pki->Ca().string(), "SSL_CERT_DIR="};
    }

    testenv::ScopedWorkDir m_work;
    std::unique_ptr<peers::TestPki> m_pki;
    std::unique_ptr<peers::Broker> m_broker;
    std::optional<peers::Process> m_corvane;
    int m_runs = 0;
};

}  // namespace e2e
