#include "tools/kxds/ChannelClient.h"

#include <unistd.h>

#include <cstring>
#include <utility>

namespace kxds {

namespace {

using platform::NamedEvent;
using platform::NamedMutex;
using platform::SharedObject;

// A client releases the mutex on every path out of a request.
class MutexHold {
public:
    explicit MutexHold(NamedMutex& mutex) : m_mutex(mutex) {}
    ~MutexHold() { m_mutex.Unlock(); }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

private:
    NamedMutex& m_mutex;
};

std::string Describe(std::string_view what, std::string_view name, int error) {
    return std::string(what) + " " + std::string(name) + ": " + std::strerror(error);
}

}  // namespace

std::string_view OutcomeName(Reply::Outcome outcome) {
    switch (outcome) {
        case Reply::Outcome::Answered: return "answered";
        case Reply::Outcome::TooLong: return "request too long";
        case Reply::Outcome::Busy: return "channel busy";
        case Reply::Outcome::NoAnswer: return "no answer";
        case Reply::Outcome::Failed: break;
    }
    return "failed";
}

ChannelClient::ChannelClient(SharedObject record, SharedObject socketMap, NamedEvent send, NamedEvent done,
                             NamedMutex mutex)
    : m_record(std::move(record)),
      m_socketMap(std::move(socketMap)),
      m_send(std::move(send)),
      m_done(std::move(done)),
      m_mutex(std::move(mutex)) {}

std::optional<ChannelClient> ChannelClient::Open(std::string_view appName, std::string* error) {
    using namespace dschannel;
    auto fail = [&](std::string_view what, std::string_view suffix, int code) -> std::optional<ChannelClient> {
        if (error) *error = Describe(what, ObjectName(appName, suffix), code);
        return std::nullopt;
    };
    const auto zeroed = [](std::span<std::byte>) { return true; };
    int code = 0;
    auto record = SharedObject::Open(ObjectName(appName, kMsgMemSuffix), sizeof(MessageRecord), zeroed, &code);
    if (!record) return fail("cannot open the record", kMsgMemSuffix, code);
    auto socketMap = SharedObject::Open(ObjectName(appName, kSocketMemSuffix), sizeof(SocketMap), zeroed, &code);
    if (!socketMap) return fail("cannot open the socket map", kSocketMemSuffix, code);
    auto send = NamedEvent::Open(ObjectName(appName, kMsgSendSuffix), false, &code);
    if (!send) return fail("cannot open the event", kMsgSendSuffix, code);
    auto done = NamedEvent::Open(ObjectName(appName, kMsgDoneSuffix), false, &code);
    if (!done) return fail("cannot open the event", kMsgDoneSuffix, code);
    // Opened so that it exists for whoever ends the listener.
    if (!NamedEvent::Open(ObjectName(appName, kMsgTerminateSuffix), false, &code))
        return fail("cannot open the event", kMsgTerminateSuffix, code);
    auto mutex = NamedMutex::Open(ObjectName(appName, kMsgMutexSuffix), &code);
    if (!mutex) return fail("cannot open the mutex", kMsgMutexSuffix, code);
    return ChannelClient(std::move(*record), std::move(*socketMap), std::move(*send), std::move(*done),
                         std::move(*mutex));
}

Reply ChannelClient::Send(std::string_view requestText, std::chrono::milliseconds timeout) {
    using dschannel::MessageRecord;
    Reply reply;
    if (requestText.size() > dschannel::kMaxTextLength || requestText.find('\0') != std::string_view::npos) {
        reply.outcome = Reply::Outcome::TooLong;
        return reply;
    }
    switch (m_mutex.Lock(timeout)) {
        case NamedMutex::LockResult::Acquired: break;
        case NamedMutex::LockResult::Abandoned: reply.tookOverAbandoned = true; break;
        case NamedMutex::LockResult::TimedOut: reply.outcome = Reply::Outcome::Busy; return reply;
        case NamedMutex::LockResult::Failed: return reply;
    }
    MutexHold hold(m_mutex);
    MessageRecord* record = m_record.As<MessageRecord>();

    // A client that signalled and then died or gave up leaves its request in flight: let the
    // listener finish it, so that its late done signal is not taken for this answer.
    if (record->clientInFlight != 0) m_done.Wait(timeout);
    m_done.Wait(std::chrono::milliseconds::zero());

    std::memcpy(record->request, requestText.data(), requestText.size());
    record->request[requestText.size()] = '\0';
    record->clientPid = static_cast<std::uint32_t>(::getpid());
    record->clientInFlight = 1;
    if (!m_send.Set()) return reply;
    if (!m_done.Wait(timeout)) {
        reply.outcome = Reply::Outcome::NoAnswer;
        return reply;
    }
    reply.status = record->status;
    reply.text.assign(record->response, ::strnlen(record->response, dschannel::kMaxTextLength));
    record->clientInFlight = 0;
    reply.outcome = Reply::Outcome::Answered;
    return reply;
}

std::optional<std::int32_t> ChannelClient::SocketMapEntry(std::size_t slot) const {
    if (slot >= dschannel::kSlotCount) return std::nullopt;
    return m_socketMap.As<dschannel::SocketMap>()->sockets[slot];
}

}  // namespace kxds
