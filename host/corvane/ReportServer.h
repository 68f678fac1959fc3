#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/corvane/ReportSessions.h"
#include "platform/Sockets.h"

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
    // A browser that has not asked for a run's progress this long has gone: the run stops.
    static constexpr std::chrono::seconds kProgressGap{5};
    static constexpr std::size_t kRunIdLength = 16;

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
    // The form of a POST, its csrf fields checked and dropped; none when refused (answered).
    std::optional<std::string> ReadForm(int connection, const ReportRequest& request, std::string& pending,
                                        std::chrono::steady_clock::time_point end, const std::string& csrf);
    void Run(int connection, const std::string& query);
    // Runs started from a page's script: the run goes on its own thread, the page asks for its
    // progress and then for its result.
    void StartRun(int connection, const std::string& query);
    void ServeProgress(int connection, const ReportRequest& request);
    void ServeResult(int connection, const ReportRequest& request);

    // The last run: its progress while it goes, and its page and text once it ended.
    struct RunRecord {
        std::string id;
        bool done = false;
        bool readerLeft = false;
        std::string rows;  // "check\tresult\treason" lines, once done
        std::string page;  // the page without a head
        std::string text;  // the key=value page of vqdiag's template
        std::chrono::steady_clock::time_point lastAsked;
    };
    // The one run slot: a new record, or none when a run is going.
    std::shared_ptr<RunRecord> BeginRun();
    void EndRun(const std::shared_ptr<RunRecord>& record, std::string page, bool readerLeft);
    std::shared_ptr<RunRecord> FindRun(const ReportRequest& request);
    void Refuse(int connection) const;
    bool IsOwnHost(const std::string& host) const;

    DiagnosticPlugin& m_plugin;
    VqDevice& m_device;
    std::mutex m_runLock;  // guards the run slot and the last run's record
    bool m_running = false;  // one diagnostic run at a time; others are told so at once
    std::shared_ptr<RunRecord> m_lastRun;
    std::thread m_runner;  // the run started from a page, if any
    std::atomic<bool> m_closing{false};
    ReportSessions m_sessions;
    platform::sockets::OwnedSocket m_listener;
    // One byte on this pair ends the accepting thread.
    platform::sockets::OwnedSocket m_stopSignal;
    platform::sockets::OwnedSocket m_stopWatch;
    int m_port = 0;
    std::string m_token;
    std::string m_addressFile;
    std::thread m_acceptor;
    std::vector<std::thread> m_workers;
    std::mutex m_queueLock;
    std::condition_variable m_queueChanged;
    std::deque<platform::sockets::OwnedSocket> m_waiting;
    bool m_stopping = false;
};
