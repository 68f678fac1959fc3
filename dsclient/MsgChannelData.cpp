/*
 * Names and opens the message channel's objects. SetAppName must run first, because CreateObjects
 * opens each event and the mutex by the names it forms. CloseObjects releases them and then the
 * mapped record.
 */
#include "dsclient/MsgChannelData.h"

namespace {

// Longest suffix of this set; every name must fit its 64-character field.
static_assert(dschannel::kMaxAppName + dschannel::kMsgTerminateSuffix.size() < dschannel::kNameFieldSize);

}  // namespace

void MsgChannelData::SetAppName(std::string_view name) {
    ChannelData::SetAppName(name);
    using namespace dschannel;
    m_names[kMsgMem] = ObjectName(AppName(), kMsgMemSuffix);
    m_names[kMsgSend] = ObjectName(AppName(), kMsgSendSuffix);
    m_names[kMsgDone] = ObjectName(AppName(), kMsgDoneSuffix);
    m_names[kMsgMutex] = ObjectName(AppName(), kMsgMutexSuffix);
    m_names[kMsgTerminate] = ObjectName(AppName(), kMsgTerminateSuffix);
}

bool MsgChannelData::CreateObjects() {
    // Each open is tried even when an earlier one failed, so the result is true only when all four
    // succeeded.
    m_terminate = platform::NamedEvent::Open(m_names[kMsgTerminate]);
    m_send = platform::NamedEvent::Open(m_names[kMsgSend]);
    m_done = platform::NamedEvent::Open(m_names[kMsgDone]);
    m_mutex = platform::NamedMutex::Open(m_names[kMsgMutex]);
    return m_terminate && m_send && m_done && m_mutex;
}

void MsgChannelData::CloseObjects() {
    m_send.reset();
    m_done.reset();
    m_terminate.reset();
    m_mutex.reset();
    CloseMapping();
}
