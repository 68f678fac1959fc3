/*
 * Drives one diagnostic request from start to end. Execute resets the per-request output, parses
 * the request text and opens the run's deadline. It then splits the comma-separated operation list
 * into at most kMaxOps names and dispatches each one through GetOp's table or the two special
 * names conntest and displayhelp. Reachability tests record their outcome and a progress row, and
 * the first result-giving operation fills the output table through PrepareOutput, whose
 * diagtag/value keys are numbered by a counter kept in diagstate. After the loop the table is
 * rendered once onto the request's socket, the kept text is rendered, and any help answer goes
 * back to the host.
 */
#include "diagnostic/VqDiagnosticModule.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "diagnostic/DiagnosticState.h"
#include "diagnostic/WebSite.h"
#include "framework/ModuleExports.h"
#include "runtime/Flavor.h"
#include "runtime/PercentDecode.h"
#include "runtime/VqLog.h"
#include "runtime/tagREQUEST.h"
#include "runtime/net/VqNetUtil.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

constexpr int kTraceLevel = 3;
constexpr char kDefaultTemplate[] = "vclient/diagoutput.htx";
constexpr char kTemplateFolder[] = "vclient/";
constexpr std::size_t kStatusLineBuffer = 128;

// The enumerators are indexes into kOperations, so both must keep the same order.
enum OpIndex { kHttp, kBrkHttp, kHttps, kBrkHttps, kProxyInfo, kKxProxy, kSendLogs, kPostFile };

struct Operation {
    const char* name;
    const char* logLine;
};
// Index order is the operation's number; "brkhttps" logs the same line as "https".
constexpr Operation kOperations[] = {
    {"http", "DIAG_HTTP"},
    {"brkhttp", "DIAG_HTTP_BROKER"},
    {"https", "DIAG_HTTPS"},
    {"brkhttps", "DIAG_HTTPS"},
    {"proxyinfo", "DIAG_PROXY_INFO"},
    {"kxproxy", "DIAG_KXPROXY_CONNECT_FAIL"},
    {"sendlogs", "DIAG_LOG_ATTACHMENT_FAIL"},
    {"postfile", "DIAG_LOG_POST_FILE"},
};

// Only the four reachability tests and the upload return a result for the page; proxyinfo and
// kxproxy fill the table themselves.
bool GivesResult(int index) { return (index >= kHttp && index <= kBrkHttps) || index == kPostFile; }

// A template is a plain file name inside the template folder: no folder of its own, no way out.
bool IsPlainFileName(std::string_view name) {
    // Also refuses "." and "..", so the prefixed path cannot name the template folder itself or
    // its parent.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

VqLog* Log() { return VqLog::GetInstance(); }

}  // namespace

VqDiagnosticModule::VqDiagnosticModule() { Log()->Log("VqDiagnosticModule::VqDiagnosticModule", kTraceLevel); }

VqDiagnosticModule::~VqDiagnosticModule() { Log()->Log("VqDiagnosticModule::~VqDiagnosticModule", kTraceLevel); }

// Linear, case-sensitive search; null or unknown names give -1, which Execute logs as an invalid
// operation.
int VqDiagnosticModule::GetOp(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < static_cast<int>(std::size(kOperations)); ++i)
        if (std::strcmp(kOperations[i].name, name) == 0) return i;
    return -1;
}

// Copies at most 127 characters into a static buffer and finds "HTTP/1.0 " or "HTTP/1.1 " anywhere
// in it. It then skips the version digit and any blanks and ends the code at the next blank, so
// "HTTP/1.1 404 Not Found" gives "404". Without either marker the result is null.
char* VqDiagnosticModule::GetRetFromHdr(const char* statusLine) {
    static char buffer[kStatusLineBuffer];
    if (!statusLine) return nullptr;
    std::strncpy(buffer, statusLine, kStatusLineBuffer - 1);
    buffer[kStatusLineBuffer - 1] = '\0';
    char* at = std::strstr(buffer, "HTTP/1.0 ");
    if (!at) at = std::strstr(buffer, "HTTP/1.1 ");
    if (!at) return nullptr;
    at += std::strlen("HTTP/1.");  // the protocol name's eight characters, "HTTP/1.x"
    ++at;
    while (*at == ' ') ++at;
    if (char* blank = std::strchr(at, ' ')) *blank = '\0';
    return at;
}

void VqDiagnosticModule::AttachOutput(const char* defaultTemplate) {
    m_generator.setTable(&m_output);
    m_generator.setSendHeaders(true);
    // Without a request the generator gets kNoSocket.
    const unsigned int socket = m_pRequest ? m_pRequest->m_socket : OutputGenerator::kNoSocket;
    m_generator.setSocket(socket);
    // A null template keeps the one Execute set from the page's template value.
    if (defaultTemplate) m_generator.setTemplate(defaultTemplate);
}

// The first call attaches the generator and sets vqstatus; each call adds a diagtag/value pair
// under the next counter number. With a page template the tag is the operation name; without one
// it is "&name=", e.g. counter 1 and "http" give diagtag1 "&http=". A null text adds the tag
// without a value.
void VqDiagnosticModule::PrepareOutput(const char* name, const char* text, bool templateGiven) {
    if (!m_outputPrepared) {
        AttachOutput(templateGiven ? nullptr : kDefaultTemplate);
        m_output.Insert("vqstatus", "200");
    }
    int& counter = diagstate::OutputCounter();
    const std::string number = std::to_string(counter);
    const std::string tag = templateGiven ? std::string(name) : "&" + std::string(name) + "=";
    m_output.Insert(("diagtag" + number).c_str(), tag.c_str());
    if (text) m_output.Insert(("value" + number).c_str(), text);
    ++counter;
    m_outputPrepared = true;
}

void VqDiagnosticModule::SendOutput() {
    // When nothing was prepared, nothing is written to the socket, not even headers.
    if (m_outputPrepared) m_generator.ConstructOutputFromTemplate();
}

char* VqDiagnosticModule::Execute(char* requestText, void* request) {
    // The counter restarts at 1 for each request, so the first pair is diagtag1/value1.
    diagstate::OutputCounter() = 1;
    m_outputPrepared = false;
    // Each page shows this request's results only, never those of the one before.
    m_output.Clear();
    m_pRequest = static_cast<tagREQUEST*>(request);
    // With a null request nothing runs and no page is sent.
    if (!m_pRequest) {
        Log()->Log("VqDiagnosticModule: no pExtra, returning.", kTraceLevel);
        return nullptr;
    }
    // The request's device becomes current only when none is set yet.
    if (m_pRequest->m_pDevice && !CurrentDevice()) SetCurrentDevice(m_pRequest->m_pDevice);
    ParseString(requestText);
    StartRun();

    const char* operations = GetCgiValue("operation");
    // Without an operation value the request runs conntest. The list is cut to 127 characters
    // before splitting, so a name that crosses that point is shortened.
    const std::string list = std::string(operations ? operations : kConnTest).substr(0, kMaxOperationText);
    const char* server = GetCgiValue("server");
    // The server value is decoded once; without one the default web site is tested.
    const std::string site = server ? PercentDecode(server, true) : DefaultWebSite();
    const char* templateName = GetCgiValue("template");
    m_templateGiven = false;
    // A refused template leaves m_templateGiven false, so the default template is used.
    if (templateName) {
        if (IsPlainFileName(templateName)) {
            m_templateGiven = true;
            m_generator.setTemplate((std::string(kTemplateFolder) + templateName).c_str());
        } else {
            Log()->Log("VqDiagnosticModule: template refused, not a file name of the folder: ", templateName,
                       kTraceLevel);
        }
    }
    const char* notify = GetCgiValue("notifybroker");
    // atoi turns a non-numeric value into 0, which means never notify.
    m_notifyBroker = notify ? std::atoi(notify) : kNotifyNever;
    const char* query = GetCgiValue("querySID");
    // Kept for ReportDiagnostics; an absent value clears the querySID of the previous request.
    diagstate::QueryId() = query ? std::optional<std::string>(query) : std::nullopt;

    std::vector<std::string> names;
    // Splits on commas and skips empty names, so "http,,https," gives "http" and "https". Taking
    // comma as the list's size at the end makes start pass it and end the loop. A name beyond
    // kMaxOps stops the split with a log line.
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start) {
            if (static_cast<int>(names.size()) == kMaxOps) {
                Log()->Log("==========>error: VqDiagnosticModule: MAX_OPS exceeded!.", kTraceLevel);
                break;
            }
            names.push_back(list.substr(start, comma - start));
        }
        start = comma + 1;
    }

    char* help = nullptr;
    for (const std::string& name : names) {
        // Nobody reads the page any more: what is left would only keep the host busy.
        if (ReaderGone()) break;
        // Stored so that ReportDiagnostics can name the running operation.
        diagstate::CurrentOperation() = name;
        // Every request of a check ends by the run's one deadline; an upload streams for as
        // long as it keeps moving.
        std::optional<RequestDeadline::Ceiling> ceiling;
        // The ceiling is scoped to this iteration and released before the next name.
        if (GetOp(name.c_str()) != kPostFile) ceiling.emplace(m_runEnd);
        // An operation that makes no request (a refused upload) shows no line of an earlier one.
        m_netUtil.SetLastStatus(nullptr);
        const int index = GetOp(name.c_str());
        if (name == kConnTest) {
            // Later result-giving operations in the same list are then prepared in the
            // template-given form.
            ConnectivityTest(m_pRequest);
            m_templateGiven = true;
        } else if (name == kDisplayHelp) {
            // Several help requests: the last one's answer stands.
            std::free(help);
            // The previous answer is freed first, so only the last allocation is returned.
            help = DisplayHelp(m_pRequest);
        } else if (index >= 0) {
            Log()->Log(kOperations[index].logLine, kTraceLevel);
            const char* result = nullptr;
            switch (index) {
                case kHttp: result = TestHttp(m_pRequest, site.c_str(), false); break;
                case kBrkHttp: result = TestHttpBroker(m_pRequest, false); break;
                case kHttps: result = TestHttp(m_pRequest, site.c_str(), true); break;
                case kBrkHttps: result = TestHttpBroker(m_pRequest, true); break;
                case kProxyInfo: GetProxySettings(m_pRequest, false); break;
                case kKxProxy: TestKxProxy(false); break;
                case kPostFile: result = PostFile(GetCgiValue("filename")); break;
                default: break;
            }
            // What a reachability test tried and why it failed, under its own name.
            if (index >= kHttp && index <= kBrkHttps) {
                InsertOutcome(name);
                AddTestRow(name);
            }
            // Only the first result-giving operation fills the output, and none does once conntest
            // marked the output as prepared; later results add no pair.
            if (GivesResult(index) && !m_outputPrepared) {
                // A template of the request's own gets the status line of a failed test's answer
                // (the test's own, never that of a report sent after it).
                const bool passed = result && std::strcmp(result, "200") == 0;
                const char* line = index == kPostFile        ? m_netUtil.GetLastStatus()
                                   : m_test.statusLine.empty() ? nullptr
                                                               : m_test.statusLine.c_str();
                // With a template, a passed test adds its name alone and a failed one its status
                // line; without one, the value is the result text itself, e.g. "&https=" with
                // "404".
                PrepareOutput(name.c_str(), m_templateGiven ? (passed ? nullptr : line) : result, m_templateGiven);
            }
        } else {
            // An unknown name is logged, and the rest of the list still runs.
            Log()->Log("VqDiagnosticModule: invalid operation: ", name.c_str(), kTraceLevel);
        }
    }
    // Rendering runs after the loop even if the reader has gone or time ran out, and
    // RenderKeptText then uses the same table.
    SendOutput();
    RenderKeptText();
    // Null unless displayhelp ran; the host frees the answer.
    return help;
}

VQ_DEFINE_MODULE_EXPORTS(VqDiagnosticModule);
