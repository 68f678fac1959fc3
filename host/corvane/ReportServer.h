#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/corvane/ReportSessions.h"
#include "platform/UniqueFd.h"

class DiagnosticPlugin;
class VqDevice;
struct ReportRequest;

// The connectivity report in a browser, for the user who runs the host and nobody else: a web
// server on 127.0.0.1 that serves the templates' folder "vclient" and the help pages under
// "doc", and hands "/diagnostic" runs to the diagnostic plug-in, one at a time. Its address
// carries a random token that only the owner is told; a browser that opens it gets a session
// cookie, and every run that changes something is a form carrying the session's own token.
// The Host (and Origin, when sent) must name this server.
class ReportServer {
public:
    static constexpr std::size_t kMaxHead = 8 * 1024;
    static constexpr std::size_t kMaxBody = 8 * 1024;
    static constexpr std::chrono::seconds kHeadLimit{10};
    static constexpr std::chrono::seconds kSendLimit{30};
    static constexpr std::size_t kWorkers = 8;
    static constexpr std::size_t kMaxWaiting = 64;
    static constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

    enum class Started { kServing, kPortTaken, kFailed };

    ReportServer(DiagnosticPlugin& plugin, VqDevice& device);
    ~ReportServer();
    ReportServer(const ReportServer&) = delete;
    ReportServer& operator=(const ReportServer&) = delete;

    // Listens on 127.0.0.1:port (0: a free port); error set unless serving. addressFile is
    // where the owner finds the address, told on the refusal page.
    Started Start(int port, const std::string& addressFile, std::string& error);
    int Port() const { return m_port; }
    // The start page's address with the token: for the owner's eyes only, never for a log.
    std::string Address() const;
    // Stops taking connections and waits for the running ones.
    void Stop();

private:
    void AcceptLoop();
    void Work();
    void Serve(int connection);
    void ServeFile(int connection, const ReportRequest& request, const std::string& file);
    void ServeEntry(int connection, const ReportRequest& request);
    void ServeDiagnostic(int connection, const ReportRequest& request, std::string& pending,
                         std::chrono::steady_clock::time_point end, const std::string& csrf);
    void Run(int connection, const std::string& query);
    void Refuse(int connection) const;
    bool IsOwnHost(const std::string& host) const;

    DiagnosticPlugin& m_plugin;
    VqDevice& m_device;
    std::mutex m_runLock;  // one diagnostic run at a time; others are told so at once
    ReportSessions m_sessions;
    platform::UniqueFd m_listener;
    platform::UniqueFd m_stop;
    int m_port = 0;
    std::string m_token;
    std::string m_addressFile;
    std::thread m_acceptor;
    std::vector<std::thread> m_workers;
    std::mutex m_queueLock;
    std::condition_variable m_queueChanged;
    std::deque<platform::UniqueFd> m_waiting;
    bool m_stopping = false;
};
