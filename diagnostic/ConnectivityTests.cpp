// The reachability tests: an ordinary web site, and the broker's connection-check page, each
// plain or over TLS.
#include <string>

#include "diagnostic/VqDiagnosticModule.h"
#include "diagnostic/WebSite.h"
#include "runtime/VqBroker.h"
#include "runtime/VqDevice.h"
#include "runtime/net/TextStream.h"
#include "runtime/net/VqJspResponse.h"
#include "runtime/net/VqNetUtil.h"
#include "runtime/tagREQUEST.h"

namespace {

constexpr char kPassed[] = "200";
constexpr char kNoStatus[] = "-1";
constexpr char kWebPath[] = "/.";
constexpr char kCheckConnectionPath[] = "/pyrn/CheckConnection.jsp?";

}  // namespace

const char* VqDiagnosticModule::TestHttp(tagREQUEST* /*request*/, const char* server, bool secure) {
    TextStream body;
    std::string path = kWebPath;
    // The secure test goes to the site's TLS port: TLS spoken to its plain port fails everywhere.
    const int result = m_netUtil.ConnectRequest(server, static_cast<std::uint16_t>(WebSitePort(secure)), path.data(),
                                                &body, nullptr, secure, false, false, VqNetUtil::kModeNormal, false);
    const char* code = GetRetFromHdr(m_netUtil.GetLastStatus());
    const char* outcome = result == 0 ? kPassed : code ? code : kNoStatus;
    ReportIfAsked(result == 0, result == 0 ? "OK" : outcome);
    return outcome;
}

const char* VqDiagnosticModule::TestHttpBroker(tagREQUEST* request, bool secure) {
    VqJspResponse response;
    VqDevice* device = request ? request->m_pDevice : nullptr;
    const VqBroker* broker = device ? device->GetBroker() : nullptr;
    int result = -1;
    if (broker && broker->GetHost()[0]) {
        const int port = secure ? broker->GetSecurePort() : broker->GetCurrentPort();
        result = m_netUtil.GetUrlData(broker->GetHost(), port, kCheckConnectionPath, &response, secure);
    }
    const char* code = GetRetFromHdr(m_netUtil.GetLastStatus());
    const char* outcome = result == 0 ? kPassed : code ? code : kNoStatus;
    ReportIfAsked(result == 0, result == 0 && response.IsStatusOK() ? "OK" : code ? code : kNoStatus);
    return outcome;
}
