#pragma once

#include <chrono>
#include <span>
#include <string>

namespace kxds {

enum ExitCode { kOk = 0, kUsage = 2, kNoChannel = 3, kNotAnswered = 4, kRefused = 5, kLocalFailure = 6 };

struct ChannelOptions {
    std::string app;
    std::chrono::milliseconds timeout;
};

// The desktop-sharing programs' side of a shared desktop: "host" and "connect" take over the
// socket the module hands over and carry it to a local desktop server or viewer; "stophosting"
// and "disconnect" release a slot. args are the command's own arguments.
int RunHost(std::span<char*> args, const ChannelOptions& channel);
int RunConnect(std::span<char*> args, const ChannelOptions& channel);
int RunRelease(std::string_view operation, std::span<char*> args, const ChannelOptions& channel);

void SharingUsage();

}  // namespace kxds
