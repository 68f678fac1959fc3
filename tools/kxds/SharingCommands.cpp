/*
 * Implements the host, connect, stophosting and disconnect commands over the channel to the
 * module. host and connect open a Session, send a request that hands a socket over, and serve that
 * socket through DesktopServing until stop or the end of the connection. They then close the
 * socket and send the matching release request. The Session's stop socket is installed before the
 * channel client and the socket receiver are opened. Every answer the module gives is printed as
 * its status line followed by its text, and the exit code prefers a local failure over the
 * release's own result.
 */
#include "tools/kxds/SharingCommands.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/EndRequest.h"
#include "platform/Sockets.h"
#include "tools/kxds/ChannelClient.h"
#include "tools/kxds/DesktopServing.h"
#include "tools/kxds/Endpoint.h"
#include "tools/kxds/SharingRequests.h"
#include "tools/kxds/SocketRequest.h"

namespace kxds {

namespace {

constexpr std::chrono::seconds kDefaultIdle{600};
constexpr std::int32_t kHandedOver = 200;
constexpr char kPasswordVariable[] = "KXDS_PASSWORD";

namespace sockets = platform::sockets;

// The user's end request (SIGTERM, SIGINT, Ctrl-C) ends the session in order (the slot is
// released) instead of killing it: it turns Socket() readable, which every wait watches.
class StopOnEnd {
public:
    // Made before any thread starts, as EndRequest wants. False with errno.
    bool Install() {
        // EndRequest reports its failure through error; it is copied into errno so that the caller
        // can print it the same way as socket failures.
        int error = 0;
        m_end = platform::EndRequest::Install(&error);
        if (!m_end) {
            errno = error;
            return false;
        }
        // m_stop is the end that every wait watches; the watcher writes to m_poke.
        if (!sockets::Pair(m_stop, m_poke)) return false;
        // The watcher blocks until an end is requested, then sends one byte; nothing reads it, so
        // m_stop stays readable for every thread.
        m_watcher = std::thread([this] {
            m_end->Wait();
            const char one = 1;
            sockets::Send(m_poke.Get(), &one, 1, true);
        });
        return true;
    }
    ~StopOnEnd() {
        // Install failed or never ran: there is no watcher to stop.
        if (!m_watcher.joinable()) return;
        // Ask comes first because the watcher is blocked in Wait and can be joined only after Wait
        // returns.
        m_end->Ask();
        m_watcher.join();
    }
    socket_t Socket() const { return m_stop.Get(); }

private:
    std::unique_ptr<platform::EndRequest> m_end;
    sockets::OwnedSocket m_stop;
    sockets::OwnedSocket m_poke;
    std::thread m_watcher;
};

bool ParseSeconds(std::string_view text, std::chrono::seconds& out) {
    long value = 0;
    const auto [last, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Only a whole positive number passes: "600" gives 600 s, while "0", "-5", "10s" and an empty
    // text fail.
    if (ec != std::errc() || last != text.data() + text.size() || value <= 0) return false;
    out = std::chrono::seconds(value);
    return true;
}

void PrintReply(const Reply& reply) {
    // A status of 200 with empty text prints "200" and a blank line; the flush lets a program
    // reading stdout get each answer at once.
    std::printf("%d\n%s", reply.status, reply.text.c_str());
    if (reply.text.empty() || reply.text.back() != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Members are destroyed in reverse order: the receiver and the client go before stop, whose
// watcher thread is joined last.
struct Session {
    StopOnEnd stop;
    std::optional<ChannelClient> client;
    std::optional<SocketReceiver> receiver;
};

int OpenSession(const ChannelOptions& channel, Session& session) {
    // Installed first because EndRequest must come before any thread, and the receiver may start a
    // thread of its own.
    if (!session.stop.Install()) {
        std::fprintf(stderr, "kxds: cannot take over the end signals: %s\n", sockets::ErrorText(errno).c_str());
        return kLocalFailure;
    }
    std::string error;
    session.client = ChannelClient::Open(channel.app, &error);
    if (!session.client) {
        std::fprintf(stderr, "kxds: %s\n", error.c_str());
        return kNoChannel;
    }
    auto receiver = SocketReceiver::Open(&error);
    if (!receiver) {
        std::fprintf(stderr, "kxds: %s\n", error.c_str());
        return kNoChannel;
    }
    session.receiver.emplace(std::move(*receiver));
    return kOk;
}

// Sends a request that hands a socket over; prints the answer. kOk with the socket and fields.
int RequestSharedSocket(Session& session, const ChannelOptions& channel, const std::string& request,
                        sockets::OwnedSocket& socket, std::map<std::string, std::string>& fields) {
    SocketReply result = RequestSocket(*session.client, *session.receiver, request, channel.timeout);
    // Anything other than an answer gives kNotAnswered, with the outcome's name on stderr and
    // nothing on stdout.
    if (result.reply.outcome != Reply::Outcome::Answered) {
        std::fprintf(stderr, "kxds: %s\n", std::string(OutcomeName(result.reply.outcome)).c_str());
        return kNotAnswered;
    }
    // Every answered reply is printed, a refusal included, before its status is judged; only 200
    // with a socket counts as handed over.
    PrintReply(result.reply);
    if (result.reply.status != kHandedOver) return kRefused;
    if (!result.socket) {
        std::fprintf(stderr, "kxds: answered 200 but no socket was handed over\n");
        return kLocalFailure;
    }
    socket = std::move(result.socket->socket);
    // Fields come from the answer text; the callers use offset, method, shareddesktopsid and
    // shareddesktopname.
    fields = AnswerFields(result.reply.text);
    return kOk;
}

int Release(ChannelClient& client, const ChannelOptions& channel, const std::string& request) {
    // The release is judged like the hand-over: only status 200 gives kOk.
    const Reply reply = client.Send(request, channel.timeout);
    if (reply.outcome != Reply::Outcome::Answered) {
        std::fprintf(stderr, "kxds: %s\n", std::string(OutcomeName(reply.outcome)).c_str());
        return kNotAnswered;
    }
    PrintReply(reply);
    return reply.status == kHandedOver ? kOk : kRefused;
}

}  // namespace

void SharingUsage() {
    std::fprintf(stderr,
                 "       kxds [--app NAME] [--timeout-ms N] host --forward ADDR:PORT [--port N] [--name NAME]\n"
                 "            [--threshold T] [--idle-timeout S]\n"
                 "           shares the desktop server at ADDR:PORT; the relay password comes from $%s\n"
                 "       kxds [--app NAME] [--timeout-ms N] connect --alias ALIAS (--listen ADDR:PORT | --forward "
                 "ADDR:PORT)\n"
                 "            [--idle-timeout S]\n"
                 "           joins ALIAS's desktop and serves it to one local viewer (--listen, port 0 picks one)\n"
                 "           or carries it to a local program (--forward)\n"
                 "       kxds stophosting OFFSET | kxds disconnect OFFSET [--alias A] [--sid N] [--name NAME]\n"
                 "  exit codes: 0 done, 2 usage, 3 no channel, 4 not answered, 5 refused, 6 local failure\n",
                 kPasswordVariable);
}

int RunHost(std::span<char*> args, const ChannelOptions& channel) {
    std::optional<sockaddr_in> forward;
    std::string port, name, threshold;
    std::chrono::seconds idle = kDefaultIdle;
    // Every option takes a value: a trailing option without one is a usage error, and i steps past
    // the value.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (i + 1 >= args.size()) return SharingUsage(), kUsage;
        const std::string_view value = args[++i];
        // A bad --idle-timeout value fails ParseSeconds and falls to the usage branch; a good one
        // continues past the --forward check below. A repeated option replaces the earlier one.
        if (arg == "--forward") forward = ParseEndpoint(value);
        else if (arg == "--port") port = value;
        else if (arg == "--name") name = value;
        else if (arg == "--threshold") threshold = value;
        else if (arg == "--idle-timeout" && ParseSeconds(value, idle)) continue;
        else return SharingUsage(), kUsage;
        if (arg == "--forward" && !forward) {
            std::fprintf(stderr, "kxds: --forward wants an IPv4 address and a port, e.g. 127.0.0.1:5901\n");
            return kUsage;
        }
    }
    // The password comes only from the environment; when it is unset, an empty value is sent.
    const char* password = std::getenv(kPasswordVariable);
    // Empty port, name and threshold pass ValidValue and are sent as empty values.
    if (!forward || !ValidValue(port) || !ValidValue(name) || !ValidValue(threshold) ||
        (password && !ValidValue(password))) {
        std::fprintf(stderr, "kxds: host needs --forward ADDR:PORT, and values without '&', '=' or line ends\n");
        return kUsage;
    }
    Session session;
    if (const int rc = OpenSession(channel, session); rc != kOk) return rc;
    std::string request = HostRequest({port, name, threshold, password ? password : ""});
    sockets::OwnedSocket socket;
    std::map<std::string, std::string> fields;
    const int rc = RequestSharedSocket(session, channel, request, socket, fields);
    // The request holds the password, so it is zeroed as soon as it has been sent, whatever the
    // outcome.
    std::fill(request.begin(), request.end(), '\0');
    if (rc != kOk) return rc;
    // fields[] yields an empty text when the answer has no such key.
    const std::string offset = fields["offset"];
    std::printf("sharing offset=%s method=%s\n", offset.c_str(), fields["method"].c_str());
    std::fflush(stdout);
    int result = kOk;
    // The report may run on any viewer thread, and each line is flushed on its own.
    const auto report = [](int viewers) {
        std::printf("viewers %d\n", viewers);
        std::fflush(stdout);
    };
    // Method "listen" means the handed socket is a listener; anything else is served as a single
    // relay connection. Only DesktopUnreachable counts as a failure; stop and a closed side are
    // normal ends.
    if (ServeSharedDesktop(socket.Get(), fields["method"] == "listen", *forward, session.stop.Socket(), idle, report) ==
        ServeEnd::DesktopUnreachable) {
        std::fprintf(stderr, "kxds: the desktop server at --forward does not answer\n");
        result = kLocalFailure;
    }
    // The handed socket is closed before the slot is released.
    socket.Reset();
    const int released = Release(*session.client, channel, StopHostingRequest(offset));
    // A local failure outranks the release's code; otherwise the release decides.
    return result != kOk ? result : released;
}

int RunConnect(std::span<char*> args, const ChannelOptions& channel) {
    std::optional<sockaddr_in> listenAt, forward;
    std::string alias;
    std::chrono::seconds idle = kDefaultIdle;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (i + 1 >= args.size()) return SharingUsage(), kUsage;
        const std::string_view value = args[++i];
        if (arg == "--alias") alias = value;
        else if (arg == "--listen") listenAt = ParseEndpoint(value);
        else if (arg == "--forward") forward = ParseEndpoint(value);
        else if (arg == "--idle-timeout" && ParseSeconds(value, idle)) continue;
        else return SharingUsage(), kUsage;
    }
    // Exactly one of --listen and --forward is required; a bad ADDR:PORT parses to none, counts as
    // absent, and lands here.
    if (alias.empty() || !ValidValue(alias) || listenAt.has_value() == forward.has_value()) {
        std::fprintf(stderr, "kxds: connect needs --alias and one of --listen or --forward ADDR:PORT\n");
        return kUsage;
    }
    sockets::OwnedSocket listener;
    // The listener is opened before any request, so a port that cannot be taken costs no slot;
    // with port 0, ListenAt writes the chosen port into listenAt, which is printed below.
    if (listenAt) {
        listener = ListenAt(*listenAt);
        if (!listener) {
            std::fprintf(stderr, "kxds: cannot listen on --listen: %s\n", sockets::ErrorText(errno).c_str());
            return kLocalFailure;
        }
    }
    Session session;
    if (const int rc = OpenSession(channel, session); rc != kOk) return rc;
    sockets::OwnedSocket socket;
    std::map<std::string, std::string> fields;
    if (const int rc = RequestSharedSocket(session, channel, ConnectRequest(alias), socket, fields); rc != kOk) return rc;
    int result = kOk;
    ServeEnd end;
    if (listener) {
        char address[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &listenAt->sin_addr, address, sizeof address);
        std::printf("listening %s:%u\n", address, ntohs(listenAt->sin_port));
        std::fflush(stdout);
        // idle also serves as the wait for the first local viewer, converted to milliseconds.
        end = ServeJoinedDesktop(socket.Get(), listener.Get(), session.stop.Socket(), idle, idle);
        if (end == ServeEnd::NoViewer) std::fprintf(stderr, "kxds: no viewer came to --listen in time\n");
    } else {
        end = ForwardJoinedDesktop(socket.Get(), *forward, session.stop.Socket(), idle);
        if (end == ServeEnd::DesktopUnreachable) std::fprintf(stderr, "kxds: nothing answers at --forward\n");
    }
    // No viewer, or nothing at --forward, is a local failure; Stopped and Ended are not.
    if (end == ServeEnd::NoViewer || end == ServeEnd::DesktopUnreachable) result = kLocalFailure;
    listener.Reset();
    socket.Reset();
    // The disconnect request carries offset, sid and name from the connect answer; any that are
    // missing go as empty values.
    const int released = Release(*session.client, channel, DisconnectRequest(fields, alias));
    return result != kOk ? result : released;
}

int RunRelease(std::string_view operation, std::span<char*> args, const ChannelOptions& channel) {
    // args[0] is the offset, and it must pass ValidValue like every other value.
    if (args.empty() || !ValidValue(args[0])) return SharingUsage(), kUsage;
    std::string request = "operation=" + std::string(operation) + "&offset=" + args[0];
    for (std::size_t i = 1; i < args.size(); i += 2) {
        const std::string_view arg = args[i];
        // Further arguments are option and value pairs, allowed only for disconnect: stophosting
        // with any extra argument is a usage error.
        if (operation != "disconnect" || i + 1 >= args.size() || !ValidValue(args[i + 1])) return SharingUsage(), kUsage;
        if (arg == "--alias") request += "&alias=";
        else if (arg == "--sid") request += "&shareddesktopsid=";
        else if (arg == "--name") request += "&shareddesktopname=";
        else return SharingUsage(), kUsage;
        // "disconnect 3 --sid 7" builds "operation=disconnect&offset=3&shareddesktopsid=7"; the
        // empty line is added when sending.
        request += args[i + 1];
    }
    std::string error;
    // No Session is needed here: nothing is handed over, so neither a stop socket nor a receiver
    // is opened.
    auto client = ChannelClient::Open(channel.app, &error);
    if (!client) {
        std::fprintf(stderr, "kxds: %s\n", error.c_str());
        return kNoChannel;
    }
    return Release(*client, channel, request + "\n\n");
}

}  // namespace kxds
