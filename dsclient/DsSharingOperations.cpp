// Hosting and joining a shared desktop: the broker is asked first, and its answer decides which
// socket step opens the connection that the desktop-sharing program is given.
#include <string>

#include "dsclient/CVqResDsClient.h"
#include "dsclient/IntegerValue.h"
#include "dsclient/PeerStatus.h"
#include "runtime/PercentEncode.h"
#include "runtime/VqBroker.h"
#include "runtime/VqDevice.h"
#include "runtime/VqLog.h"
#include "runtime/VqSettings.h"
#include "runtime/net/VqJspResponse.h"

namespace {

constexpr int kTraceLevel = 3;
constexpr int kOkStatus = 200;
// These are the status words used when the broker gives no status code at all: 450 for hosting,
// 500 for joining.
constexpr int kNoBrokerStatusHost = 450;
constexpr int kNoBrokerStatusJoin = 500;
// Every broker page is asked for at the path "/pyrn/<page>.jsp?".
constexpr std::string_view kPagePrefix = "/pyrn/";
constexpr std::string_view kPageSuffix = ".jsp?";
// Stands in the answer for a broker detail that is missing.
constexpr char kAbsent[] = "-1";
// Longest alias a join request keeps.
constexpr std::size_t kMaxAlias = 31;

std::string Text(const char* value) { return value ? value : ""; }
// A broker detail as a field value of the answer: it can add no field of its own.
std::string OrAbsent(const char* value) { return value ? peerstatus::Quote(value) : kAbsent; }

// The answer's detail, logged when absent.
const char* JspDetail(VqJspResponse& answer, const char* key) {
    // A missing detail is logged and comes back as null; callers turn that null into "" or "-1".
    const char* value = answer.GetDetails(key);
    if (!value) VqLog::GetInstance()->Log("GetJspDetails - No Details for key: ", key, kTraceLevel);
    return value;
}

// Null never equals any text.
bool Equals(const char* value, std::string_view text) { return value && text == value; }

// The key is written even when the value is null, so an unset device SID still sends "&deviceSID="
// with nothing after it.
void AppendQueryValue(std::string& query, std::string_view key, const char* value) {
    query.append(key);
    if (value) query.append(PercentEncode(value));
}

}  // namespace

// Builds "/pyrn/<page>.jsp?userSID=…&deviceSID=…&domainSID=…&vendorSID=…&brokerSID=…" and then
// each extra value as "&key=value". Without a broker, answer is left as the caller made it, so the
// caller finds no status code and falls back to its default.
void CVqResDsClient::AskBroker(std::string_view page, std::initializer_list<QueryValue> extra,
                               VqJspResponse& answer) {
    VqSettings* settings = VqSettings::GetInstance();
    // The user and device may change at any login: read anew each time.
    const auto userSid = settings->GetSettingString("UserSID");
    const auto deviceSid = settings->GetSettingString("deviceSID");
    std::string path = std::string(kPagePrefix).append(page).append(kPageSuffix);
    AppendQueryValue(path, "userSID=", userSid ? userSid->c_str() : nullptr);
    AppendQueryValue(path, "&deviceSID=", deviceSid ? deviceSid->c_str() : nullptr);
    AppendQueryValue(path, "&domainSID=", m_domain.GetDomainSID());
    AppendQueryValue(path, "&vendorSID=", m_domain.GetVendorSID());
    AppendQueryValue(path, "&brokerSID=", m_domain.GetBrokerSID());
    for (const QueryValue& v : extra) {
        // Only the values are percent-encoded; the keys go in as written.
        path.append("&").append(v.key).append("=").append(PercentEncode(v.value));
    }
    const VqBroker* broker = m_pDevice ? m_pDevice->GetBroker() : nullptr;
    // A broker whose host is the empty string counts as no broker.
    if (!broker || !broker->GetHost()[0]) {
        VqLog::GetInstance()->Log("CVqResDsClient: no broker configured for", std::string(page).c_str(), kTraceLevel);
        return;
    }
    // The device becomes the current device only if none is set yet.
    if (m_pDevice && !CurrentDevice()) SetCurrentDevice(m_pDevice);
    m_netUtil.GetUrlData(broker->GetHost(), broker->GetCurrentPort(), path.c_str(), &answer, false);
}

void CVqResDsClient::HostSharedDesktop(const VqLookupTable& request) {
    VqJspResponse answer;
    AskBroker("SharedDesktopStart",
              {{"shareddesktopname", Text(request.GetValue("shareddesktopname"))},
               {"port", Text(request.GetValue("port"))}},
              answer);
    const char* status = answer.GetStatusCode();
    // Without a status code the answer is 450; otherwise 450 is the default handed to StatusWord.
    const int statusWord = status ? peerstatus::StatusWord(status, kNoBrokerStatusHost) : kNoBrokerStatusHost;
    if (statusWord != kOkStatus) {
        Answer(statusWord, "vqstatus=" + std::to_string(statusWord) + "&origin=broker\n\n");
        return;
    }
    const char* sid = answer.GetDetails("shareddesktopsid");
    // -1 when the broker named no shared desktop; the same value then reaches the relay as
    // shareddesktopSID.
    const int sharedDesktopSid = sid ? IntegerValue(sid) : -1;
    // Only a firewall detail of exactly "n" sends the host through the relay ports. Any other
    // value, or none, opens a local listening socket on the port the client asked for.
    if (Equals(answer.GetDetails("firewall"), "n")) {
        ConnectToDsProxyPorts(Text(answer.GetDetails("reflectorip")), Text(answer.GetDetails("proxymgrports")),
                              RelayKind::Host, request, sharedDesktopSid);
    } else {
        CreateHostSocket(IntegerValue(request.GetValue("port")));
    }
    // The socket steps answer through the record; only a record holding 200 gets the broker's
    // details added.
    const dschannel::MessageRecord* record = Record();
    if (!record || record->status != kOkStatus) return;
    WriteResponse(std::string(record->response) + "&shareddesktopsid=" + OrAbsent(sid) +
                  "&shareddesktopname=" + OrAbsent(answer.GetDetails("shareddesktopname")));
}

void CVqResDsClient::JoinSharedDesktop(const VqLookupTable& request) {
    // The alias is cut to 31 characters, and the same cut alias is later sent in the join notice.
    const std::string alias = Text(request.GetValue("alias")).substr(0, kMaxAlias);
    VqJspResponse answer;
    AskBroker("SharedDesktopHostRequest", {{"alias", alias}}, answer);
    const char* status = answer.GetStatusCode();
    // With no status code the answer is 500 with an empty vqstatus field.
    if (!status) {
        Answer(kNoBrokerStatusJoin, "origin=broker&vqstatus=\n\n");
        return;
    }
    if (!peerstatus::IsOk(status)) {
        Answer(peerstatus::FailureWord(status, kNoBrokerStatusJoin),
               "origin=broker&vqstatus=" + peerstatus::Quote(status) + "\n\n");
        return;
    }
    const char* sid = answer.GetDetails("shareddesktopsid");
    const int sharedDesktopSid = sid ? IntegerValue(sid) : -1;
    // For a direct connection, a landetect that is present and not "0" picks hostip. "0" or a
    // missing landetect picks hostgateway.
    if (Equals(JspDetail(answer, "directconnect"), "1")) {
        const char* lan = JspDetail(answer, "landetect");
        const char* address = JspDetail(answer, lan && !Equals(lan, "0") ? "hostip" : "hostgateway");
        ConnectToVncHost(Text(address), IntegerValue(JspDetail(answer, "hostport")));
    } else if (const char* service = JspDetail(answer, "service"); Equals(service, "reflectorport")) {
        ConnectToVncHost(Text(JspDetail(answer, "reflectorip")), IntegerValue(JspDetail(answer, "reflectorport")));
    } else {
        ConnectToDsProxyPorts(Text(JspDetail(answer, "reflectorip")),
                              Text(JspDetail(answer, service ? service : "proxymgrports")), RelayKind::Join, request,
                              sharedDesktopSid);
    }
    const dschannel::MessageRecord* record = Record();
    if (!record || record->status != kOkStatus) return;
    const char* name = answer.GetDetails("shareddesktopname");
    WriteResponse(std::string(record->response) + "&shareddesktopname=" + OrAbsent(name) +
                  "&shareddesktopsid=" + OrAbsent(sid));
    // The broker hears of the join only after the socket was handed over with 200.
    NotifyBrokerOfSharedDesktopJoin(alias, Text(name));
}

// The broker's answer is only logged; nothing depends on it.
void CVqResDsClient::NotifyBrokerOfSharedDesktopJoin(std::string_view alias, std::string_view name) {
    VqJspResponse answer;
    AskBroker("SharedDesktopJoin", {{"alias", alias}, {"shareddesktopname", name}}, answer);
    VqLog::GetInstance()->Log("NotifyBrokerOfSharedDesktopJoin return from broker = ",
                              Text(answer.GetStatusCode()).c_str(), kTraceLevel);
}

void CVqResDsClient::NotifyBrokerOfSharedDesktopLeave(std::string_view alias, std::string_view sid,
                                                      std::string_view name) {
    VqJspResponse answer;
    AskBroker("SharedDesktopLeave", {{"alias", alias}, {"shareddesktopname", name}, {"shareddesktopsid", sid}},
              answer);
    VqLog::GetInstance()->Log("NotifyBrokerOfSharedDesktopLeave return from broker = ",
                              Text(answer.GetStatusCode()).c_str(), kTraceLevel);
}
