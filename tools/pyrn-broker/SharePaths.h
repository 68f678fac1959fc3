#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

// How a viewer reaches a shared desktop: straight to the host (on its LAN or through its
// gateway), through a reflector, or through a relay.
enum class SharePath { ListenLan, ListenGateway, Reflector, Relay };

// The sharing part of the command line: the run's path, the paths of desktops by name and
// where the gateway, reflector and relay are.
struct SharingOptions {
    // Beyond this many shared desktops a Start is refused; --share-limit may only lower it.
    static constexpr std::size_t kMaxDesktops = 1024;
    static constexpr std::string_view kDefaultGateway = "127.0.0.1";

    SharePath defaultPath = SharePath::ListenLan;
    std::map<std::string, SharePath, std::less<>> pathByName;
    std::string gateway{kDefaultGateway};
    std::string reflectorHost;
    int reflectorPort = 0;  // 0: no reflector given
    std::string relayHost;
    std::string relayPorts;  // "7001,7002"; empty: no relay given
    std::string relayKey;    // empty: the ports go under "proxymgrports"
    std::size_t maxDesktops = kMaxDesktops;

    // Whether option (e.g. "--relay") is one of these.
    static bool Knows(std::string_view option);
    // Takes one option's value; false with the reason in error.
    bool Set(std::string_view option, std::string_view value, std::string& error);
    // Once every option is in: false with the reason when a path in use lacks its server.
    bool Check(std::string& error) const;

    SharePath PathFor(std::string_view desktopName) const;
};
