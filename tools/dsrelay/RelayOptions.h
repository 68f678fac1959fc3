#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// The limits the relay keeps, each with its default; every one has a command-line flag.
inline constexpr std::chrono::milliseconds kDefaultIdleTimeout{600'000};
inline constexpr std::chrono::milliseconds kDefaultHeadTimeout{10'000};
inline constexpr std::chrono::milliseconds kDefaultWaitTimeout{120'000};
inline constexpr std::chrono::milliseconds kDefaultAuthTimeout{5'000};
inline constexpr std::chrono::milliseconds kMaxAuthTimeout{60'000};
inline constexpr std::size_t kDefaultMaxPairs = 100;
inline constexpr std::size_t kDefaultMaxWaiting = 100;
inline constexpr std::size_t kDefaultMaxPending = 256;
inline constexpr std::size_t kDefaultMaxPendingPerSource = 16;
inline constexpr std::size_t kDefaultMaxWaitingPerSource = 8;
// Paired connections, host and viewer sides alike: one address cannot take every pair.
inline constexpr std::size_t kDefaultMaxPairedPerSource = 16;
inline constexpr std::size_t kDefaultDropStart = 64;
inline constexpr std::size_t kDefaultMaxHead = 8 * 1024;

struct RelayOptions {
    std::string listenAddress = "127.0.0.1";
    int port = 0;
    std::string readyFile;
    std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout;  // no byte either way: pair closed
    std::chrono::milliseconds headTimeout = kDefaultHeadTimeout;  // to send the whole request head
    std::chrono::milliseconds waitTimeout = kDefaultWaitTimeout;  // a host waiting for its viewer
    std::size_t maxPairs = kDefaultMaxPairs;                      // host and viewer joined
    std::size_t maxWaiting = kDefaultMaxWaiting;                  // hosts waiting for a viewer
    std::size_t maxPending = kDefaultMaxPending;                  // connections not yet admitted
    std::size_t maxPendingPerSource = kDefaultMaxPendingPerSource;
    std::size_t maxWaitingPerSource = kDefaultMaxWaitingPerSource;
    std::size_t maxPairedPerSource = kDefaultMaxPairedPerSource;
    std::size_t dropStart = kDefaultDropStart;                    // unadmitted: new ones dropped at random
    std::size_t maxHead = kDefaultMaxHead;                        // bytes of a request head
    std::string brokerUrl;                                        // asked to admit every host and join
    std::string brokerCa;                                         // trust for an https broker; empty: system store
    std::chrono::milliseconds authTimeout = kDefaultAuthTimeout;  // for the broker's verdict
    bool open = false;                                            // no broker: anyone pairs
};
