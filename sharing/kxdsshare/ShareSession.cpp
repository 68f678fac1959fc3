/*
 * Runs one share from start to end, reporting through events. It makes sure the host server runs,
 * signs in over the host's channel and waits until the VNC server greets. It then asks the broker
 * for a hosted connection and serves the desktop through it, again for each viewer, until stopped
 * or in listen mode. The password and code are wiped as soon as they are no longer needed, and
 * each return after signing in also logs out.
 */
#include "sharing/kxdsshare/ShareSession.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <string.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/UniqueFd.h"
#include "platform/WipeMemory.h"
#include "sharing/common/AnswerTexts.h"
#include "sharing/common/HostServer.h"
#include "sharing/kxdsshare/ViewerGate.h"
#include "tools/kxds/ChannelClient.h"
#include "tools/kxds/DesktopServing.h"
#include "tools/kxds/Endpoint.h"
#include "tools/kxds/SharingRequests.h"
#include "tools/kxds/SocketRequest.h"

namespace sharing {

namespace {

constexpr char kClient[] = "zaravazud";
constexpr std::int32_t kSuccess = 200;
// A viewer's connection that carries nothing for this long is ended.
constexpr std::chrono::seconds kIdle{600};
// How long the VNC server has to start listening.
constexpr std::chrono::seconds kVncStartLimit{10};
constexpr std::chrono::milliseconds kVncPollStep{100};
constexpr std::chrono::seconds kVncGreetLimit{2};

// Polls without reading, so a stop seen here is still seen by later checks.
bool Stopped(int stopFd, std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    pollfd stop{stopFd, POLLIN, 0};
    return ::poll(&stop, 1, static_cast<int>(wait.count())) > 0;
}

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// True once the server on probe sent its version line. wayvnc crashes on a client that leaves
// before it has greeted it.
bool Greets(int probe) {
    // The RFB version line is 12 bytes; only its first four are compared.
    constexpr std::size_t kVersionSize = 12;
    char greeting[kVersionSize];
    std::size_t got = 0;
    const auto end = std::chrono::steady_clock::now() + kVncGreetLimit;
    while (got < sizeof greeting && std::chrono::steady_clock::now() < end) {
        pollfd p{probe, POLLIN, 0};
        // A poll timeout just leads to a non-blocking recv that finds nothing yet; an interruption
        // is tried again.
        if (::poll(&p, 1, static_cast<int>(kVncPollStep.count())) < 0 && errno != EINTR) return false;
        const ssize_t n = ::recv(probe, greeting + got, sizeof greeting - got, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    return got == sizeof greeting && std::string_view(greeting, 4) == "RFB ";
}

// Empty once the VNC server greets connections, else why not.
std::string WaitForVncServer(const ShareRequest& request, int stopFd) {
    const auto end = std::chrono::steady_clock::now() + kVncStartLimit;
    while (std::chrono::steady_clock::now() < end) {
        // An empty vncSocket means X11, so the loopback port is probed; otherwise wayvnc's socket
        // is. A fresh probe is made on each pass.
        const platform::sockets::OwnedSocket probe = request.vncSocket.empty()
                                                      ? kxds::ConnectTo(Loopback(request.vncPort), kVncPollStep)
                                                      : kxds::ConnectToLocal(request.vncSocket);
        if (probe && Greets(probe.Get())) return {};
        // Between attempts the stop fd is waited on for one step, so a stop ends the wait within
        // about 100 ms.
        if (Stopped(stopFd, kVncPollStep)) return "Stopped before the VNC server had started.";
    }
    return "The VNC server did not start within " + std::to_string(kVncStartLimit.count()) + " seconds.";
}

}  // namespace

void RunShareSession(ShareRequest request, int stopFd, const ShareEvents& events) {
    std::optional<ViewerGate> gate;
    // A gate is made only on Wayland, where Describe set both the socket and the code. The code is
    // wiped right after, since nothing else here reads it.
    if (!request.vncSocket.empty()) gate.emplace(request.code, request.vncSocket);
    platform::WipeMemory(request.code.data(), request.code.size());
    // Captures gate by reference; it is used only when gate holds a value, as the choice at
    // ServeSharedDesktop ensures.
    const kxds::DesktopOpener throughGate = [&gate](int viewer, int stop, std::chrono::seconds silence) {
        return gate->Open(viewer, stop, silence);
    };
    // The password stays in memory for the host requests, which carry it as their token, and is
    // wiped on each way out.
    const auto wipe = [&request] { platform::WipeMemory(request.password.data(), request.password.size()); };
    events.progress("Starting the host server…");
    if (std::string failure = EnsureHostServer(request.programDir, stopFd); !failure.empty()) {
        wipe();
        return events.finished(failure);
    }
    std::string error;
    auto client = kxds::ChannelClient::Open(dschannel::kAppName, &error);
    auto receiver = client ? kxds::SocketReceiver::Open(&error) : std::optional<kxds::SocketReceiver>();
    if (!client || !receiver) {
        wipe();
        return events.finished("The host server's channel cannot be opened: " + error + ".");
    }
    events.progress("Signing in…");
    std::string login = kxds::LoginRequest(kClient, request.user, request.password);
    const kxds::Reply signIn = client->Send(login);
    // The request text holds the password, so it is wiped once sent.
    platform::WipeMemory(login.data(), login.size());
    if (signIn.outcome != kxds::Reply::Outcome::Answered || signIn.status != kSuccess) {
        wipe();
        return events.finished(ReplyFailureText("The sign-in", signIn));
    }
    auto signInFields = kxds::AnswerFields(signIn.text);
    // A second program signed in finds the user already signed in, without an alias.
    const std::string alias = signInFields["alias"].empty() ? request.user : signInFields["alias"];
    // Captures client by reference and is called on each return after a successful sign-in.
    const auto logout = [&] { client->Send(kxds::LogoutRequest(kClient)); };

    const sockaddr_in desktop = Loopback(request.vncPort);
    if (std::string failure = WaitForVncServer(request, stopFd); !failure.empty()) {
        wipe();
        logout();
        // A failure caused by a stop is reported as empty text, the same as a normal end.
        return events.finished(Stopped(stopFd) ? std::string() : failure);
    }
    events.progress("Asking the broker to share…");
    // The relay carries one viewer per connection: once a viewer left, the desktop is offered
    // again for the next one, until it is stopped. Its token is the user's password.
    kxds::ServeEnd end = kxds::ServeEnd::Stopped;
    do {
        std::string host =
            kxds::HostRequest({request.host.port, request.host.name, request.host.threshold, request.password});
        kxds::SocketReply hosted = kxds::RequestSocket(*client, *receiver, host);
        platform::WipeMemory(host.data(), host.size());
        if (hosted.reply.outcome != kxds::Reply::Outcome::Answered || hosted.reply.status != kSuccess ||
            !hosted.socket) {
            wipe();
            logout();
            // A success answer that came without a socket is reported apart from an error reply.
            return events.finished(hosted.reply.outcome == kxds::Reply::Outcome::Answered &&
                                           hosted.reply.status == kSuccess
                                       ? "Sharing failed: the host server handed no connection over."
                                       : ReplyFailureText("Sharing", hosted.reply));
        }
        auto fields = kxds::AnswerFields(hosted.reply.text);
        const bool listening = fields["method"] == "listen";
        // In listen mode the loop runs once, so the password is not needed again.
        if (listening) wipe();
        events.sharing(alias, fields["method"], fields["offset"]);
        const int handed = hosted.socket->socket.Get();
        // With a gate, each viewer goes through it; otherwise viewers go straight to the loopback
        // port.
        end = gate ? kxds::ServeSharedDesktop(handed, listening, throughGate, stopFd, kIdle, events.viewers)
                   : kxds::ServeSharedDesktop(handed, listening, desktop, stopFd, kIdle, events.viewers);
        // The handed socket is closed before the broker is told to stop hosting at that offset.
        hosted.socket->socket.Reset();
        client->Send(kxds::StopHostingRequest(fields["offset"]));
        if (listening) break;
    } while (end == kxds::ServeEnd::Ended && !Stopped(stopFd));
    wipe();
    logout();
    // The only end reported as a failure; every other end finishes with empty text.
    if (end == kxds::ServeEnd::DesktopUnreachable) return events.finished("The VNC server stopped answering.");
    events.finished({});
}

}  // namespace sharing
