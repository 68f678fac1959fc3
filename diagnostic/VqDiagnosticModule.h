#pragma once

#include <string>

#include "diagnostic/OutputGenerator.h"
#include "framework/VqLookupTable.h"
#include "framework/VqPeerModule.h"

struct tagREQUEST;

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

    // Reachability tests: "200" when the answer was read to its end, else the refusal's status
    // code, else "-1".
    const char* TestHttp(tagREQUEST* request, const char* server, bool secure);
    const char* TestHttpBroker(tagREQUEST* request, bool secure);

    VqLookupTable& OutputTable() { return m_output; }
    OutputGenerator& Generator() { return m_generator; }
    int NotifyBroker() const { return m_notifyBroker; }

private:
    // Output set up for this request: the generator points at the table and the request's socket.
    void AttachOutput(bool withDefaultTemplate);

    int m_notifyBroker = kNotifyNever;
    bool m_outputPrepared = false;
    bool m_templateGiven = false;
    OutputGenerator m_generator;
    VqLookupTable m_output{kOutputCapacity};
};
