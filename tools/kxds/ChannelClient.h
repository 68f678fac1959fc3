#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dsclient/ChannelLayout.h"
#include "platform/NamedEvent.h"
#include "platform/NamedMutex.h"
#include "platform/SharedObject.h"

namespace kxds {

// What one request got.
struct Reply {
    enum class Outcome {
        Answered,
        TooLong,     // the request text does not fit the record; nothing was sent
        Busy,        // another client held the channel for the whole time-out
        NoAnswer,    // sent, but the done event did not come in time
        Failed,
    };
    Outcome outcome = Outcome::Failed;
    std::int32_t status = 0;
    std::string text;
    // True when the channel mutex had been left behind by a client that died holding it.
    bool tookOverAbandoned = false;
};

std::string_view OutcomeName(Reply::Outcome outcome);

// The client side of the shared-desktop message channel: one request at a time, under the
// channel mutex, answered through the record. Opens (or creates) the channel's objects, so a
// client may start before the module.
class ChannelClient {
public:
    // How much longer than the module's deadline for a whole request (NetTimeout) a client
    // waits for its answer.
    static constexpr std::chrono::milliseconds kAnswerMargin{10'000};
    static constexpr int kDefaultNetTimeoutSeconds = 60;

    // NetTimeout of ./qix.ini (the installation folder's settings, as the module reads them)
    // plus kAnswerMargin: the module answers every request within NetTimeout.
    static std::chrono::milliseconds DefaultTimeout();

    // None when an object cannot be opened; error (when given) gets the reason.
    static std::optional<ChannelClient> Open(std::string_view appName = dschannel::kAppName,
                                             std::string* error = nullptr);

    // Sends requestText as it stands (the caller ends it with the empty line) and waits for
    // its answer, numbered so that an earlier request's late answer is never taken for it;
    // timeout bounds the wait for the mutex and, separately, for the answer.
    Reply Send(std::string_view requestText, std::chrono::milliseconds timeout);
    Reply Send(std::string_view requestText) { return Send(requestText, DefaultTimeout()); }

    // The socket map entry of a slot, or none for a slot outside the map.
    std::optional<std::int32_t> SocketMapEntry(std::size_t slot) const;

private:
    ChannelClient(platform::SharedObject record, platform::SharedObject socketMap, platform::NamedEvent send,
                  platform::NamedEvent done, platform::NamedMutex mutex);

    platform::SharedObject m_record;
    platform::SharedObject m_socketMap;
    platform::NamedEvent m_send;
    platform::NamedEvent m_done;
    platform::NamedMutex m_mutex;
};

}  // namespace kxds
