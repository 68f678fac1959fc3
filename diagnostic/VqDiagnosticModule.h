#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "diagnostic/OutputGenerator.h"
#include "framework/VqLookupTable.h"
#include "framework/VqPeerModule.h"
#include "runtime/net/RequestDeadline.h"
#include "runtime/net/RequestOutcome.h"
#include "runtime/net/RequestTimings.h"

struct tagREQUEST;

// One relay proxy of the broker's list and the outcome of its two tests.
struct RelayRecord {
    char host[16];    // NUL-terminated, longer hosts cut
    char port[6];     // decimal text, NUL-terminated
    std::uint8_t httpOk;
    std::uint8_t protocolOk;
};
static_assert(sizeof(RelayRecord) == 24);

// One relay test's outcome: empty when it passed, else why not.
struct RelayCheck {
    bool passed = false;
    std::string reason;
};
// A relay's two tests, each written by the thread that made it; ran once either was made.
struct RelayOutcome {
    RelayCheck http{false, "not a port"};
    RelayCheck probe{false, "not a port"};
    bool httpRan = false;
    bool probeRan = false;
    bool Ran() const { return httpRan || probeRan; }
};

// The diagnostic module: runs the connectivity tests a page asks for, in order, gathers their
// results in its output table and renders the answer page from a template straight onto the
// browser's connection.
class VqDiagnosticModule : public VqPeerModule {
public:
    // Operation names handled outside the table.
    static constexpr char kConnTest[] = "conntest";
    static constexpr char kDisplayHelp[] = "displayhelp";
    static constexpr int kMaxOps = 12;
    static constexpr std::size_t kMaxOperationText = 127;
    static constexpr int kOutputCapacity = 10;
    // Notify-broker settings of a request.
    static constexpr int kNotifyNever = 0;
    static constexpr int kNotifyAll = 1;
    static constexpr int kNotifyFailures = 2;
    // The product's version, shown on every report.
    static constexpr char kProductVersion[] = "3.8";
    // The whole request's time unless the setting ReportRunTimeout says otherwise (seconds).
    static constexpr int kDefaultRunSeconds = 30;
    // Relays tested side by side.
    static constexpr int kRelayThreads = 8;
    // What the progress and the kept text hold at most.
    static constexpr std::size_t kMaxProgressRows = 128;
    static constexpr std::size_t kMaxKeptText = 256 * 1024;

    VqDiagnosticModule();
    ~VqDiagnosticModule() override;

    char* Execute(char* requestText, void* request) override;

    // Index of an operation in the table, or -1 (exact, case-sensitive names).
    static int GetOp(const char* name);
    void PrepareOutput(const char* name, const char* text, bool templateGiven);
    void SendOutput();
    // The status code of an HTTP status line ("200", "404", ...), or null. The text lives in a
    // library-wide buffer that the next call overwrites.
    static char* GetRetFromHdr(const char* statusLine);

    // Reachability tests: "200" when the answer began with an HTTP status line (the broker's
    // with 200 and a broker answer), else the answer's status code, else "-1".
    const char* TestHttp(tagREQUEST* request, const char* server, bool secure);
    const char* TestHttpBroker(tagREQUEST* request, bool secure);
    // Proxy, web site, broker plain and secure, relays; the page with one of eight diagnoses.
    void ConnectivityTest(tagREQUEST* request);

    // The proxy the device found, on the proxy page or (fromCombined) into the combined page's
    // table; false only for no proxy within the combined test.
    bool GetProxySettings(tagREQUEST* request, bool fromCombined);
    // The broker's relay proxies, each tested over HTTP and with the relay probe, judged by the
    // relay's answer; every relay goes into PROXY_SUCCESS and PROXY_DETAIL (the reasons), and
    // relay_verdict says when none answered the probe. False when the list could not be had or
    // is empty.
    bool TestKxProxy(bool fromCombined);

    // One relay's HTTP test, then its probe, through net (the calling thread's own).
    // One of the relay's two tests: the relay protocol's probe when probe, else the HTTP one.
    void TestRelay(VqNetUtil& net, RelayRecord& relay, RelayOutcome& out, bool probe);

    // One result to the broker's report page: 0 when sent, else the network layer's error.
    // operation null: the current operation's name.
    int ReportDiagnostics(const char* result, const char* operation, const char* targetDeviceSID,
                          const char* clientIncidentLID);
    // Uploads a file of the installation folder, or the log bundle when path is null: "200",
    // the broker's status code, "-1", or the refusal text for any other file.
    const char* PostFile(const char* requested);
    // The help answer (malloc'ed, freed by the host with DeallocMem).
    char* DisplayHelp(tagREQUEST* request);

    // The checks of the running request done so far, one line each: "check\tresult\treason\n".
    // Safe to call from another thread while a request runs.
    std::string ProgressText() const;
    // Asks the next request to render its table a second time through templateName (a file of
    // the template folder), kept in memory for KeptText; null asks for nothing.
    void KeepText(const char* templateName);
    std::string KeptText() const;

    VqLookupTable& OutputTable() { return m_output; }
    OutputGenerator& Generator() { return m_generator; }
    int NotifyBroker() const { return m_notifyBroker; }

    // Output set up for this request: the generator points at the table and the request's
    // socket; the template is set only when given.
    void AttachOutput(const char* defaultTemplate);
    bool TemplateGiven() const { return m_templateGiven; }
    void SetOutputPrepared() { m_outputPrepared = true; }

private:
    // One reachability test's result, taken before any report is sent.
    struct ReachResult {
        bool passed = false;
        std::string code;        // the test's result text
        std::string statusLine;  // of the answer read; empty without one
        std::string reason;      // why it failed, in words; empty when it passed
        RequestOutcome outcome;
    };

    // The last test's phases under op's added keys: "<op>_ms" (total), "_lookup_ms",
    // "_connect_ms", "_tls_ms", "_first_ms".
    void InsertTimings(std::string_view op);
    // What the last test tried and why it failed: "<op>_target", "_route", "_address",
    // "_status", "_reason".
    void InsertOutcome(std::string_view op);
    // Judges the request just made (result is the network layer's) into m_test.
    void TakeResult(int result, bool broker, bool brokerAnswer);
    // A test's result to the broker as notify broker asks: every result, or failures only.
    void ReportIfAsked(bool passed, const char* result);

    // The request's one deadline, and whether whoever asked for the page is still there.
    void StartRun();
    RequestDeadline::Clock::time_point RunEnd() const { return m_runEnd; }
    bool TimeLeft() const;
    // True once the page's reader has gone (its end of the socket closed): checked before each
    // step, logged once. Any thread may ask.
    bool ReaderGone();
    // A step may run: the reader is there and the request's time is not spent.
    bool MayRun() { return !ReaderGone() && TimeLeft(); }
    // "not run: the check's time (N s) ran out".
    std::string NotRunReason() const;
    // "timed out: the check's time (N s) ran out", for a wait the deadline cut.
    std::string RanOutReason() const;
    // A reachability test that did not run.
    void SkipTest();
    // One finished check for the progress; AddTestRow: the reachability test just made.
    void AddRow(std::string check, std::string result, std::string reason);
    void AddTestRow(std::string check);
    // The kept text, when the host asked for it.
    void RenderKeptText();

    // Phases of the last reachability test's request, taken before any report is sent.
    RequestTimings m_testTimings;
    ReachResult m_test;
    std::unique_ptr<RelayRecord[]> m_relays;
    int m_relayCount = 0;
    std::string m_uploadPath;

    RequestDeadline::Clock::time_point m_runEnd{};
    int m_runSeconds = kDefaultRunSeconds;
    std::atomic<bool> m_readerGone{false};
    std::atomic<bool> m_ranOut{false};  // a check was not run for want of time
    struct ProgressRow {
        std::string check, result, reason;
    };
    mutable std::mutex m_progressLock;
    std::vector<ProgressRow> m_progress;
    std::optional<std::string> m_keepTemplate;
    std::string m_keptText;

    int m_notifyBroker = kNotifyNever;
    bool m_outputPrepared = false;
    bool m_templateGiven = false;
    OutputGenerator m_generator;
    VqLookupTable m_output{kOutputCapacity};
};
