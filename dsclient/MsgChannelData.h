#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "dsclient/ChannelData.h"
#include "dsclient/ChannelLayout.h"
#include "platform/NamedEvent.h"
#include "platform/NamedMutex.h"

// The message channel: the record that carries one request and its answer, the send, done
// and terminate events, and the mutex that clients take around a request.
class MsgChannelData : public ChannelData {
public:
    enum NameIndex { kMsgMem, kMsgSend, kMsgDone, kMsgMutex, kMsgTerminate, kNameCount };

    // Terminate event, then send, then done, then the mutex. True when all four are open.
    bool CreateObjects() override;
    // The three events and the mutex, then the record.
    void CloseObjects() override;
    // Also forms the five object names.
    void SetAppName(std::string_view name) override;

    const std::string& Name(NameIndex index) const { return m_names[index]; }
    platform::NamedEvent* SendEvent() { return m_send ? &*m_send : nullptr; }
    platform::NamedEvent* DoneEvent() { return m_done ? &*m_done : nullptr; }
    platform::NamedEvent* TerminateEvent() { return m_terminate ? &*m_terminate : nullptr; }
    dschannel::MessageRecord* Record() const { return MappedAs<dschannel::MessageRecord>(); }

private:
    std::optional<platform::NamedEvent> m_send;
    std::optional<platform::NamedEvent> m_done;
    std::optional<platform::NamedMutex> m_mutex;
    std::optional<platform::NamedEvent> m_terminate;
    std::array<std::string, kNameCount> m_names;
};
