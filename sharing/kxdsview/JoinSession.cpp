/*
 * Joins a shared desktop for a local VNC viewer, on the calling worker thread. It opens a loopback
 * listening port, makes sure the host server runs, signs in on its channel and asks for the alias.
 * The connection the host server hands over is then served to whatever viewer comes to the local
 * port, until that ends or stopFd is signalled. The password is wiped as soon as the sign-in is
 * sent. Every failure after sign-in signs out first, and each path ends with exactly one
 * events.finished.
 */
#include "sharing/kxdsview/JoinSession.h"

#include <arpa/inet.h>
#include <string.h>

#include <cerrno>
#include <optional>

#include "platform/UniqueFd.h"
#include "platform/WipeMemory.h"
#include "platform/StartProgram.h"
#include "sharing/common/AnswerTexts.h"
#include "sharing/common/HostServer.h"
#include "tools/kxds/ChannelClient.h"
#include "tools/kxds/Endpoint.h"
#include "tools/kxds/SharingRequests.h"
#include "tools/kxds/SocketRequest.h"

namespace sharing {

namespace {

// The client name the sign-in and sign-out are sent under.
constexpr char kClient[] = "vncviewer";
constexpr std::int32_t kSuccess = 200;
constexpr std::int32_t kNotFound = 404;
// How long the viewer has to come to the local port, and how long a silent connection lasts.
constexpr std::chrono::seconds kViewerWait{30};
constexpr std::chrono::seconds kIdle{600};

}  // namespace

void RunJoinSession(JoinRequest request, int stopFd, const JoinEvents& events) {
    // Wipes the password in request; it runs on every failure and right after the sign-in is sent.
    const auto wipe = [&request] { platform::WipeMemory(request.password.data(), request.password.size()); };
    const auto fail = [&](const std::string& failure) {
        wipe();
        // Every failure is reported with ServeEnd::Stopped, since no serving took place.
        events.finished(failure, kxds::ServeEnd::Stopped);
    };
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The address is zeroed, so the listener's port is left for the system to pick; joined reports
    // it from local afterwards.
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    platform::sockets::OwnedSocket listener = kxds::ListenAt(local);
    if (!listener) return fail("The viewer's local port cannot be opened: " + platform::SystemErrorText(errno) + ".");
    events.progress("Starting the host server…");
    if (std::string failure = EnsureHostServer(request.programDir, stopFd); !failure.empty()) return fail(failure);
    std::string error;
    auto client = kxds::ChannelClient::Open(dschannel::kAppName, &error);
    auto receiver = client ? kxds::SocketReceiver::Open(&error) : std::optional<kxds::SocketReceiver>();
    if (!client || !receiver) return fail("The host server's channel cannot be opened: " + error + ".");

    events.progress("Signing in…");
    std::string login = kxds::LoginRequest(kClient, request.user, request.password);
    const kxds::Reply signIn = client->Send(login);
    // The login text holds the password too, so it is wiped along with it whatever the reply.
    platform::WipeMemory(login.data(), login.size());
    wipe();
    if (signIn.outcome != kxds::Reply::Outcome::Answered || signIn.status != kSuccess)
        return fail(ReplyFailureText("The sign-in", signIn));
    // Sign-out from here on: each return below calls it first.
    const auto logout = [&] { client->Send(kxds::LogoutRequest(kClient)); };

    events.progress("Joining " + request.alias + "…");
    kxds::SocketReply joined = kxds::RequestSocket(*client, *receiver, kxds::ConnectRequest(request.alias));
    if (joined.reply.outcome != kxds::Reply::Outcome::Answered || joined.reply.status != kSuccess || !joined.socket) {
        logout();
        // A 404 answer gets its own text naming the alias; other failures come from the reply.
        if (joined.reply.outcome == kxds::Reply::Outcome::Answered && joined.reply.status == kNotFound)
            return fail("Nobody shares a desktop as " + request.alias + " now (the broker answered " +
                        std::to_string(kNotFound) + ").");
        // A 200 with no socket handed over is its own failure; anything else is described by
        // ReplyFailureText.
        return fail(joined.reply.status == kSuccess && joined.reply.outcome == kxds::Reply::Outcome::Answered
                        ? "Joining failed: the host server handed no connection over."
                        : ReplyFailureText("Joining", joined.reply));
    }
    // Taken from the connect answer, for the disconnect request sent after serving.
    const auto fields = kxds::AnswerFields(joined.reply.text);
    events.joined(ntohs(local.sin_port));
    const kxds::ServeEnd end =
        kxds::ServeJoinedDesktop(joined.socket->socket.Get(), listener.Get(), stopFd, kViewerWait, kIdle);
    // The listening port and the handed connection are closed before the broker is told of the
    // disconnect and the sign-out.
    listener.Reset();
    joined.socket->socket.Reset();
    client->Send(kxds::DisconnectRequest(fields, request.alias));
    logout();
    // An empty failure, with how the serving ended.
    events.finished({}, end);
}

}  // namespace sharing
