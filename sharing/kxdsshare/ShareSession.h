#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace sharing {

// What "host" sends besides the relay password: empty unless given on the command line.
struct HostValues {
    std::string port;
    std::string name;
    std::string threshold;
};

// One shared desktop's life on the channel, run on the worker thread: sign in, wait for the
// VNC server, "host", serve each viewer the handed socket brings to the VNC server until
// stopped, then "stophosting" and sign out.
struct ShareRequest {
    std::string user;
    std::string password;  // wiped by RunShareSession once sent
    HostValues host;
    int vncPort = 0;                  // the VNC server on 127.0.0.1, which asks viewers for the code
    std::filesystem::path vncSocket;  // or its socket in a private folder, the code asked at a gate
    std::string code;                 // the session code, for the gate; wiped once it is set up
    std::filesystem::path programDir;  // where the host server is started from when missing
};

// Called on the worker thread (Viewers also on the serving threads).
struct ShareEvents {
    std::function<void(const std::string& text)> progress;
    std::function<void(const std::string& alias, const std::string& method, const std::string& offset)> sharing;
    std::function<void(int viewers)> viewers;
    // Empty when the session ended as asked, else why it ended.
    std::function<void(const std::string& failure)> finished;
};

void RunShareSession(ShareRequest request, int stopFd, const ShareEvents& events);

}  // namespace sharing
