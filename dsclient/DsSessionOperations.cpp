// The session operations of the shared-desktop module: login and logout through the login
// companion, registration through the registration companion, the device check and the
// request to shut the host down.
#include <algorithm>
#include <string>

#include "dsclient/CVqResDsClient.h"
#include "dsclient/CompanionCall.h"
#include "dsclient/IntegerValue.h"
#include "dsclient/PeerStatus.h"
#include "runtime/VqDevice.h"
#include "runtime/VqSettings.h"

namespace {

constexpr char kLoginLibrary[] = "VqLoginModule.dll";
constexpr char kRegisterLibrary[] = "VqKxModule.dll";
// Appended to the client's request once its closing empty line has been cut off.
constexpr char kAppSIDSuffix[] = "&appSID=7";
constexpr char kLogoutRequest[] = "action=O&appSID=7";
// Answered instead of calling the companion when a login is already counted for some program.
constexpr char kAlreadyLoggedIn[] = "status=200&info=AlreadyLoggedIn";
constexpr char kEmptyLine[] = "\n\n";
// The empty line that ends a client's request.
constexpr std::size_t kEmptyLineLength = 2;
constexpr char kBrokerSuccess[] = "200";
constexpr int kOkStatus = 200;
constexpr int kNoUserStatus = 404;
constexpr int kCompanionUnavailableStatus = 424;
constexpr char kCompanionUnavailableText[] = "vqstatus=424&origin=corvane&result=CompanionUnavailable\n\n";
// Longest status text of a registration.
constexpr std::size_t kStatusTextMax = 31;

// StatusLine(404) gives "vqstatus=404\n\n".
std::string StatusLine(int status) { return "vqstatus=" + std::to_string(status) + kEmptyLine; }

}  // namespace

// When a login is already counted, the client joins the count and gets 200 with AlreadyLoggedIn,
// and the caller stops. Otherwise the appSID is marked as begun and the caller goes on to the
// companion.
bool CVqResDsClient::AnswerIfAlreadyLoggedIn(const char* client) {
    if (IsAnyAppActive()) {
        IncrementAppCount(client);
        Answer(kOkStatus, kAlreadyLoggedIn);
        return true;
    }
    if (m_pDevice) m_pDevice->SetAppSIDStatus(kAppSID, kStatusBegun);
    return false;
}

void CVqResDsClient::CompleteLogin(CompanionCall& call, const char* client) {
    if (m_pDevice) {
        m_pDevice->SetLoggedIn(true);
        m_pDevice->SetAppSIDStatus(kAppSID, kStatusLoggedIn);
    }
    // With no GetUserObject export the stored user object is left as it was; a null that the
    // companion returns is stored as it is.
    if (const auto user = call.UserObject()) SetUserObject(*user);
    IncrementAppCount(client);
}

void CVqResDsClient::Login(const VqLookupTable& request, std::string_view requestText) {
    const char* client = request.GetValue("client");
    if (AnswerIfAlreadyLoggedIn(client)) return;
    // The last two characters are cut whatever they are: "a=1\n\n" becomes "a=1" and then
    // "a=1&appSID=7". A text shorter than two characters becomes empty.
    std::string companionRequest(requestText.substr(0, requestText.size() - std::min(requestText.size(), kEmptyLineLength)));
    companionRequest += kAppSIDSuffix;
    CompanionCall call(m_pDevice, kLoginLibrary);
    if (!call.Execute(companionRequest)) {
        Answer(kCompanionUnavailableStatus, kCompanionUnavailableText);
        return;
    }
    const VqLookupTable& answer = call.Answer();
    const std::string brokerStatus = answer.GetValue("brokerstatus");
    const std::string username = answer.GetValue("username");
    // Only the exact success counts as 200: a status such as "200 " logs nobody in.
    WriteStatus(brokerStatus == kBrokerSuccess ? kOkStatus : peerstatus::FailureWord(brokerStatus, 0));
    // The response always carries the broker's own status text as vqstatus, even when the status
    // word above was mapped to a failure.
    WriteResponse("vqstatus=" + brokerStatus + "&alias=" + username + "&fullname=" + answer.GetValue("fullname") +
                  "&brokerstatus=" + brokerStatus + "&login=" + answer.GetValue("login") + "&username=" + username +
                  "&domainip=" + answer.GetValue("domainip") + kEmptyLine);
    // On a broker failure the device, the HTTP setting and the login count all stay untouched.
    if (brokerStatus != kBrokerSuccess) return;
    // The HTTP choice is stored only after a successful login.
    if (IntegerValue(request.GetValue("usehttp")) > 0) {
        VqSettings::GetInstance()->SetUseHttp("1");
        if (m_pDevice) m_pDevice->SetUseHttpFlag(true);
    }
    CompleteLogin(call, client);
}

void CVqResDsClient::Logout(const VqLookupTable& request) {
    // With no login counted, no program of ours logged the user in: the stored user (of an
    // earlier run, say) is not logged out at the broker.
    const bool loginCounted = IsAnyAppActive();
    // The count is lowered before it is checked again. With two clients logged in, the first
    // logout leaves one and is answered 200 here, without reaching the broker.
    DecrementAppCount(request.GetValue("client"));
    if (!loginCounted || IsAnyAppActive()) {
        Answer(kOkStatus, StatusLine(kOkStatus));
        return;
    }
    CompanionCall call(m_pDevice, kLoginLibrary);
    if (!call.Execute(kLogoutRequest)) {
        Answer(kCompanionUnavailableStatus, kCompanionUnavailableText);
        return;
    }
    const std::string brokerStatus = call.Answer().GetValue("brokerstatus");
    WriteStatus(peerstatus::StatusWord(brokerStatus, 0));
    WriteResponse("vqstatus=" + brokerStatus + kEmptyLine);
    // The logged-out mark is set whenever the companion ran, whatever status the broker returned.
    if (m_pDevice) m_pDevice->SetAppSIDStatus(kAppSID, kStatusLoggedOut);
}

void CVqResDsClient::Register(const VqLookupTable& request, std::string_view requestText) {
    const char* client = request.GetValue("client");
    if (AnswerIfAlreadyLoggedIn(client)) return;
    CompanionCall call(m_pDevice, kRegisterLibrary);
    if (!call.Execute(requestText)) {
        Answer(kCompanionUnavailableStatus, kCompanionUnavailableText);
        return;
    }
    const VqLookupTable& answer = call.Answer();
    const std::string brokerStatus = answer.GetValue("brokerstatus");
    // An empty brokerstatus falls back to vqstatus, and the text is capped at 31 characters.
    std::string statusText = brokerStatus.empty() ? answer.GetValue("vqstatus") : brokerStatus;
    statusText.resize(std::min(statusText.size(), kStatusTextMax));
    // Only a brokerstatus of exactly "200" gives 200. A vqstatus of "200" used as the fallback
    // still goes through FailureWord.
    WriteStatus(brokerStatus == kBrokerSuccess ? kOkStatus : peerstatus::FailureWord(statusText, 0));
    WriteResponse("vqstatus=" + statusText + "&alias=" + answer.GetValue("alias") + "&fullname=" +
                  answer.GetValue("fullname") + "&loginstatus=" + answer.GetValue("loginstatus") + "&password=" +
                  answer.GetValue("password") + "&password2=" + answer.GetValue("password2") + "&email=" +
                  answer.GetValue("email"));
    if (brokerStatus != kBrokerSuccess) return;
    // A successful registration logs the user in just as Login does.
    CompleteLogin(call, client);
}

void CVqResDsClient::RegisterApp(const VqLookupTable& /*request*/, std::string_view requestText) {
    CompanionCall call(m_pDevice, kRegisterLibrary);
    if (!call.Execute(requestText)) {
        Answer(kCompanionUnavailableStatus, kCompanionUnavailableText);
        return;
    }
    // The client reads the status word alone; the response keeps whatever stood there.
    WriteStatus(peerstatus::StatusWord(call.Answer().GetValue("vqstatus"), 0));
}

void CVqResDsClient::CheckDeviceInit(const VqLookupTable& /*request*/) {
    // A missing device answers 404, the same as a device with nobody logged in.
    const int status = m_pDevice && m_pDevice->IsLoggedIn() ? kOkStatus : kNoUserStatus;
    Answer(status, StatusLine(status));
}

void CVqResDsClient::ShutdownCorvane(const VqLookupTable& /*request*/) {
    // The answer is 200 even when there is no device to shut down.
    if (m_pDevice) m_pDevice->ShutdownCorvane();
    Answer(kOkStatus, StatusLine(kOkStatus));
}
