/*
 * Serves messages one request at a time over the mapped record. Open names the channel and runs
 * Init, which opens the events, mutex and record and fills the wait list. Run then loops on
 * WaitForRequest. On each send signal it takes the request out of the record, writes the echoed
 * answer and status, and stamps the request number. It then sets the done event before AfterAnswer
 * runs. The terminate event, set by Terminate, ends the loop, and failed waits pause rather than
 * spin.
 */
#include "dsclient/kxAsyncMsgServer.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <thread>

#include "platform/WipeMemory.h"
#include "runtime/VqLog.h"

namespace {

constexpr int kTraceLevel = 3;
constexpr int kEchoStatus = 200;
constexpr std::string_view kEchoSuffix = "-done";

}  // namespace

bool kxAsyncMsgServer::Open(std::string_view appName) {
    m_msgData.SetAppName(appName);
    m_bInitialized = Init();
    return m_bInitialized;
}

bool kxAsyncMsgServer::Init() {
    const bool objects = m_msgData.CreateObjects();
    VqLog* log = VqLog::GetInstance();
    const std::string& recordName = m_msgData.Name(MsgChannelData::kMsgMem);
    log->Log("kxAsyncMsgServer_W32::Init creating file map", recordName.c_str(), kTraceLevel);
    int error = 0;
    // The mapping is tried even when the objects failed, so when both fail, the mapping's own
    // error code is the one logged.
    if (!m_msgData.OpenMapping(recordName, sizeof(dschannel::MessageRecord), error)) {
        log->Log("kxAsyncMsgServer_W32::Init GetLastError() = ", error, kTraceLevel);
        return false;
    }
    if (!objects) {
        log->Log("kxAsyncMsgServer::Init the channel events or mutex could not be opened", kTraceLevel);
        return false;
    }
    // This is set only on success; while the list stays null, WaitForRequest fails and Run keeps
    // pausing.
    m_waitList = {m_msgData.SendEvent(), m_msgData.TerminateEvent()};
    return true;
}

void kxAsyncMsgServer::Uninit() {
    m_waitList = {};
    m_msgData.CloseObjects();
}

bool kxAsyncMsgServer::Terminate() {
    platform::NamedEvent* terminate = m_msgData.TerminateEvent();
    return terminate && terminate->Set();
}

bool kxAsyncMsgServer::SignalDone() {
    platform::NamedEvent* done = m_msgData.DoneEvent();
    return done && done->Set();
}

int kxAsyncMsgServer::WaitForRequest() {
    if (!m_waitList[0] || !m_waitList[1]) return kWaitFailed;
    const std::array<platform::NamedEvent*, 3> events{m_waitList[0], m_waitList[1], m_watchEvent};
    // The watch event is passed only when set, so result.index 2 can arise only then.
    const std::span<platform::NamedEvent* const> list(events.data(), m_watchEvent ? 3 : 2);
    const platform::WaitResult result = platform::WaitForAny(list, platform::NamedEvent::kInfinite);
    if (result.status != platform::WaitResult::Status::Signalled) return kWaitFailed;
    constexpr int kByIndex[] = {kRequestSignalled, kTerminateSignalled, kWatchSignalled};
    return kByIndex[result.index];
}

int kxAsyncMsgServer::Run(int /*unused*/) {
    for (;;) {
        switch (WaitForRequest()) {
            case kRequestSignalled:
                ProcessRequest();
                // This is stamped before the done event, so a client woken by that event finds the
                // number of the request just answered.
                if (dschannel::MessageRecord* record = Record()) record->answeredNumber = m_requestNumber;
                m_requestPid = 0;
                SignalDone();
                AfterAnswer();
                break;
            case kWatchSignalled:
                OnWatchEvent();
                break;
            case kTerminateSignalled:
                return 0;
            default:
                if (PauseAfterFailedWait()) return 0;
                break;
        }
    }
}

bool kxAsyncMsgServer::PauseAfterFailedWait() {
    if (!m_bWaitFailureLogged) {
        m_bWaitFailureLogged = true;
        VqLog::GetInstance()->Log("kxAsyncMsgServer::Run waiting for a request failed; retrying", kTraceLevel);
    }
    std::this_thread::sleep_for(kFailedWaitPause);
    // The terminate event may still be usable when the rest of the channel is not.
    platform::NamedEvent* terminate = m_msgData.TerminateEvent();
    // A zero wait only polls: it is true when the terminate event is already signalled, which ends
    // Run.
    return terminate && terminate->Wait(std::chrono::milliseconds::zero());
}

void kxAsyncMsgServer::ProcessRequest() {
    dschannel::MessageRecord* record = Record();
    if (!record) return;
    std::string text = TakeRequest();
    // For example, a request "ping" is answered "ping-done" with status 200.
    text.append(kEchoSuffix);
    record->status = kEchoStatus;
    WriteResponse(text);
}

std::string kxAsyncMsgServer::TakeRequest() {
    dschannel::MessageRecord* record = Record();
    if (!record) return {};
    std::string text(record->request, ::strnlen(record->request, dschannel::kMaxTextLength));
    platform::WipeMemory(record->request, sizeof record->request);
    // The sender and number are read after the text; the number is what Run later copies into
    // answeredNumber.
    m_requestPid = static_cast<pid_t>(record->clientPid);
    m_requestNumber = record->requestNumber;
    return text;
}

std::size_t kxAsyncMsgServer::WriteResponse(std::string_view text) {
    dschannel::MessageRecord* record = Record();
    if (!record) return 0;
    // Longer text is cut. The terminator goes at index length, so the field must hold
    // kMaxTextLength plus one bytes.
    const std::size_t length = std::min(text.size(), dschannel::kMaxTextLength);
    std::memcpy(record->response, text.data(), length);
    record->response[length] = '\0';
    return length;
}

void kxAsyncMsgServer::WriteStatus(int status) {
    if (dschannel::MessageRecord* record = Record()) record->status = status;
}
