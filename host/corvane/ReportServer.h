#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"

class DiagnosticPlugin;
class VqDevice;
struct ReportRequest;

// The connectivity report in a browser: a web server on 127.0.0.1 only that serves the start
// page and templates' folder "vclient", the help pages under "doc", and hands "/diagnostic?QUERY"
// to the diagnostic plug-in, one run at a time. Only pages of its own origin can start a run:
// the start page sets a same-site cookie that every run must carry, and the Host (and Origin,
// when sent) must name this server.
class ReportServer {
public:
    static constexpr std::size_t kMaxHead = 8 * 1024;
    static constexpr std::chrono::seconds kHeadLimit{10};
    static constexpr std::chrono::seconds kSendLimit{30};
    static constexpr std::size_t kWorkers = 8;
    static constexpr std::size_t kMaxWaiting = 64;
    static constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

    ReportServer(DiagnosticPlugin& plugin, VqDevice& device);
    ~ReportServer();
    ReportServer(const ReportServer&) = delete;
    ReportServer& operator=(const ReportServer&) = delete;

    // Listens on 127.0.0.1:port (0: a free port); false with error set.
    bool Start(int port, std::string& error);
    int Port() const { return m_port; }
    // Stops taking connections and waits for the running ones.
    void Stop();

private:
    void AcceptLoop();
    void Work();
    void Serve(int connection);
    void ServeFile(int connection, const ReportRequest& request, const std::string& file);
    void ServeDiagnostic(int connection, const ReportRequest& request);
    bool IsOwnHost(const std::string& host) const;

    DiagnosticPlugin& m_plugin;
    VqDevice& m_device;
    std::mutex m_runLock;  // one diagnostic run at a time
    platform::UniqueFd m_listener;
    platform::UniqueFd m_stop;
    int m_port = 0;
    std::string m_token;
    std::thread m_acceptor;
    std::vector<std::thread> m_workers;
    std::mutex m_queueLock;
    std::condition_variable m_queueChanged;
    std::deque<platform::UniqueFd> m_waiting;
    bool m_stopping = false;
};
