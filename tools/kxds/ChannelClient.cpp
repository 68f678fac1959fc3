/*
 * Holds the client end of a request channel shared through named objects: a record that holds one
 * request and its answer, a socket map, send and done events, and a mutex. Open attaches to all of
 * these or names the one that failed. Send takes the mutex, writes the text and a fresh number
 * into the record, sets send, then waits on done until the record's answered number matches its
 * own.
 */
#include "tools/kxds/ChannelClient.h"

#include <atomic>
#include <charconv>
#include <cstring>
#include <span>
#include <utility>

#include "platform/CurrentProcess.h"
#include "platform/Profile.h"
#include "platform/RandomBytes.h"

namespace kxds {

namespace {

using platform::NamedEvent;
using platform::NamedMutex;
using platform::SharedObject;

// A client releases the mutex on every path out of a request.
class MutexHold {
public:
    // MutexHold only unlocks: Send builds it after Lock has succeeded.
    explicit MutexHold(NamedMutex& mutex) : m_mutex(mutex) {}
    ~MutexHold() { m_mutex.Unlock(); }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

private:
    NamedMutex& m_mutex;
};

constexpr std::string_view kSettingsFile = "qix.ini";
constexpr std::string_view kSettingsSection = "Tembrix";
constexpr std::string_view kNetTimeoutKey = "NetTimeout";
constexpr std::size_t kMaxNumberText = 16;

// Unpredictable and never 0: two clients, or two runs of one, do not share numbers.
std::uint32_t NextRequestNumber() {
    // The counter is seeded once from random bytes. Without them, it is seeded from the process id
    // shifted up 16 bits. fetch_add keeps concurrent callers apart, and the loop skips 0 when the
    // counter wraps to it.
    static std::atomic<std::uint32_t> next = [] {
        std::uint32_t seed = 0;
        if (!platform::FillRandom(std::span(reinterpret_cast<std::uint8_t*>(&seed), sizeof seed)))
            seed = platform::CurrentProcessId() << 16;
        return seed;
    }();
    std::uint32_t number = 0;
    while (number == 0) number = next.fetch_add(1);
    return number;
}

std::string Describe(std::string_view what, std::string_view name, int error) {
    return std::string(what) + " " + std::string(name) + ": " + std::strerror(error);
}

}  // namespace

// The default of 60 seconds is used when the key is absent, unreadable or not positive. Trailing
// text is allowed, so "30s" gives 30 s plus the 10 s margin, which is 40000 ms.
std::chrono::milliseconds ChannelClient::DefaultTimeout() {
    int seconds = kDefaultNetTimeoutSeconds;
    const auto value = platform::Profile(std::string(kSettingsFile)).Find(kSettingsSection, kNetTimeoutKey, kMaxNumberText).value;
    if (value) {
        int read = 0;
        const auto [last, ec] = std::from_chars(value->data(), value->data() + value->size(), read);
        if (ec == std::errc() && last != value->data() && read > 0) seconds = read;
    }
    return std::chrono::seconds(seconds) + kAnswerMargin;
}

// Failed, or any value outside the enumerators, gives "failed".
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
    // This callback is passed to SharedObject::Open over the mapped bytes. It accepts them as they
    // are and changes nothing.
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
    // The text is stored with a NUL after it, so it must fit within kMaxTextLength and must hold
    // no NUL of its own.
    if (requestText.size() > dschannel::kMaxTextLength || requestText.find('\0') != std::string_view::npos) {
        reply.outcome = Reply::Outcome::TooLong;
        return reply;
    }
    // The timeout first bounds the wait for the mutex, and running out gives Busy. An abandoned
    // mutex is taken over, flagged in the reply, and the request still goes ahead. A failed lock
    // leaves the outcome at Failed.
    switch (m_mutex.Lock(timeout)) {
        case NamedMutex::LockResult::Acquired: break;
        case NamedMutex::LockResult::Abandoned: reply.tookOverAbandoned = true; break;
        case NamedMutex::LockResult::TimedOut: reply.outcome = Reply::Outcome::Busy; return reply;
        case NamedMutex::LockResult::Failed: return reply;
    }
    MutexHold hold(m_mutex);
    MessageRecord* record = m_record.As<MessageRecord>();

    // A client that gave up may leave its request in the listener's hands: the done signal of
    // its answer can still come, and is told from ours by the number.
    m_done.Wait(std::chrono::milliseconds::zero());
    const std::uint32_t number = NextRequestNumber();
    // The text, terminator, pid and number are all written before send is set.
    std::memcpy(record->request, requestText.data(), requestText.size());
    record->request[requestText.size()] = '\0';
    record->clientPid = platform::CurrentProcessId();
    record->requestNumber = number;
    if (!m_send.Set()) return reply;
    // The answer gets its own full timeout from here: with 70 s, the mutex wait and the answer
    // wait can together take up to 140 s.
    const auto end = std::chrono::steady_clock::now() + timeout;
    // A done signal that carries another request's number loops back to wait out the rest of the
    // same deadline.
    do {
        // The remaining time is rounded up, so 0.4 ms left still waits 1 ms instead of ending the
        // loop.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero() || !m_done.Wait(left)) {
            reply.outcome = Reply::Outcome::NoAnswer;
            return reply;
        }
    } while (record->answeredNumber != number);
    reply.status = record->status;
    // At most kMaxTextLength bytes are copied, stopping at the first NUL, so a response without a
    // terminator stays within that bound.
    reply.text.assign(record->response, ::strnlen(record->response, dschannel::kMaxTextLength));
    reply.outcome = Reply::Outcome::Answered;
    return reply;
}

// A slot at or past kSlotCount gives none. Otherwise the entry is read straight from shared
// memory, as it stands at that moment.
std::optional<std::int32_t> ChannelClient::SocketMapEntry(std::size_t slot) const {
    if (slot >= dschannel::kSlotCount) return std::nullopt;
    return m_socketMap.As<dschannel::SocketMap>()->sockets[slot];
}

}  // namespace kxds
