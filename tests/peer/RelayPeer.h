#pragma once
// The desktop-sharing relay (dsrelay) as a peer: started on a port it picks, found through its
// ready file, stopped by its pid. Users define VQ_DSRELAY as the program's path.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/peer/PeerProcess.h"

#ifndef VQ_DSRELAY
#error "VQ_DSRELAY must name the dsrelay program"
#endif

namespace peers {

class Relay {
public:
    // wrapper runs before the program and execs it (so the pid stays the relay's). brokerUrl
    // (http://127.0.0.1:PORT of a pyrn-broker) admits hosts and viewers; without it --open.
    static std::unique_ptr<Relay> Start(std::vector<std::string> extra = {}, std::vector<std::string> wrapper = {},
                                        const std::string& brokerUrl = {}) {
        auto r = std::unique_ptr<Relay>(new Relay());
        if (!r->m_dir.Valid()) return nullptr;
        const fs::path ready = r->m_dir.Path() / "ready";
        std::vector<std::string> argv = wrapper;
        argv.insert(argv.end(), {VQ_DSRELAY, "--listen", "127.0.0.1:0", "--ready-file", ready.string()});
        // Without a broker to ask, the relay admits anyone, and must be told so.
        if (brokerUrl.empty()) argv.emplace_back("--open");
        else argv.insert(argv.end(), {"--broker", brokerUrl});
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto proc = Process::Start(argv, r->LogPath());
        if (!proc) return nullptr;
        r->m_proc = std::move(*proc);
        const auto end = std::chrono::steady_clock::now() + kReadyLimit;
        while (!fs::exists(ready)) {
            if (!r->m_proc.Alive() || std::chrono::steady_clock::now() >= end) return nullptr;
            std::this_thread::sleep_for(kPollStep);
        }
        const std::string text = ReadText(ready);
        const auto at = text.find("port=");
        r->m_port = at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 5);
        if (r->m_port <= 0 || text.find("pid=" + std::to_string(r->m_proc.Pid())) == std::string::npos ||
            !PidListensOn(r->m_proc.Pid(), r->m_port))
            return nullptr;
        return r;
    }
    int Port() const { return m_port; }
    fs::path LogPath() const { return m_dir.Path() / "dsrelay.log"; }
    Process& Proc() { return m_proc; }

private:
    Relay() : m_dir("vqrelay-") {}
    TempDir m_dir;
    Process m_proc;
    int m_port = -1;
};

}  // namespace peers
