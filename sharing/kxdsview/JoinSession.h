#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "tools/kxds/DesktopServing.h"

namespace sharing {

// One joined desktop's life on the channel, run on the worker thread: sign in, "connect" to
// the alias, serve the handed socket to the local viewer on 127.0.0.1 until either side ends or
// it is stopped, then "disconnect" and sign out.
struct JoinRequest {
    std::string user;
    std::string password;  // wiped by RunJoinSession once sent
    std::string alias;
    std::filesystem::path programDir;  // where the host server is started from when missing
};

// Called on the worker thread.
struct JoinEvents {
    std::function<void(const std::string& text)> progress;
    // The viewer may come to 127.0.0.1:port now.
    std::function<void(int port)> joined;
    // failure is empty when the desktop was joined; end tells how the serving ended then.
    std::function<void(const std::string& failure, kxds::ServeEnd end)> finished;
};

void RunJoinSession(JoinRequest request, int stopFd, const JoinEvents& events);

}  // namespace sharing
