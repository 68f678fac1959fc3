#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "RequestLine.h"

// Asking the broker whether a host or a viewer may use the relay: one bounded POST of
// RelayAuthorize.jsp. Anything but a clear "yes" refuses.

enum class BrokerOutcome { Admitted, Refused, Failed, TimedOut };

// The page to POST to for a broker given as http:// or https://host:port[/anything]; none
// when the URL is not of that form.
std::optional<std::string> RelayAuthorizeUrl(std::string_view brokerUrl);

// The form the broker reads (values percent-encoded). It holds the host's token: wipe it.
std::string AuthorizeForm(const RelayRequest& r);

struct BrokerTarget {
    std::string url;  // from RelayAuthorizeUrl
    std::string ca;   // https trust; empty: the system store
};

// One POST, within timeout; gives up early once stop is set.
BrokerOutcome AskBroker(const BrokerTarget& target, const std::string& form, std::chrono::milliseconds timeout,
                        const std::atomic<bool>& stop);
