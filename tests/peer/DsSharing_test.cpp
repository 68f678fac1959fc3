// Hosting and joining through the shared-desktop plug-in as a host loads it: the broker is the
// real broker simulator told what to answer, relays are the real dsrelay or a scripted peer
// that misbehaves, and sockets arrive through the real hand-over.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"
#include "dsclient/ChannelLayout.h"
#include "dsclient/DsClientExports.h"
#include "platform/NamedEvent.h"
#include "platform/SocketHandoff.h"
#include "runtime/Flavor.h"
#include "runtime/VqDevice.h"
#include "tests/peer/BrokerPeer.h"
#include "tests/peer/RelayPeer.h"
#include "tests/unit/NetworkWorkDir.h"
#include "tests/unit/ScriptedPeer.h"
#include "tools/kxds/SocketRequest.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using namespace std::chrono_literals;
using testpeer::ScriptedPeer;

// Time limit for the client's own waits, ten times the NetTimeout=2 written to qix.ini, so a
// reply's status and text are decided by the plug-in's time-outs and never by the test giving up
// first.
constexpr auto kGenerous = 20s;
// Written to qix.ini as UserSID and expected back unchanged as userSID in broker queries and in
// the relay's GET line ("S-ann").
constexpr char kUserSid[] = "S-ann";
constexpr char kPassword[] = "p&w=secret";

// A broker answer as the simulator serves it: four CRLF-ended lines, with details as the
// ampersand-joined fields the plug-in reads, e.g. "shareddesktopsid=7&firewall=y".
std::string BrokerOk(const std::string& details) {
    return "StatusCode=200\r\nMessage=OK\r\nVersion=1\r\nDetails=" + details + "\r\n";
}

// Sockets, pipes and process watches held by the test process. Files are left out: the
// plug-in's threads open log files as they write, at any moment.
int OpenDescriptors() {
    // Counts entries of /proc/self/fd whose link target is not an absolute path. On Linux sockets,
    // pipes and anonymous inodes read as "socket:[n]", "pipe:[n]" or "anon_inode:…", so they
    // count, while regular files and the directory handle the iterator itself opens show a path
    // and do not.
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // A descriptor closed between listing and reading sets ec and is left out rather than
        // throwing.
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (!ec && !target.starts_with('/')) ++count;
    }
    return count;
}

// A loopback listener that accepts nobody; its port and whether anyone connected.
class Listener {
public:
    // Binding loopback with port 0 lets the kernel choose a free port, which getsockname reads
    // back into m_port. Bind and listen results are not checked; a failed setup shows up later as
    // port 0 or a refused connect.
    explicit Listener(int backlog = 4) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd.Get(), backlog);
        // getsockname treats length as in/out: it must hold the buffer size on entry.
        socklen_t length = sizeof a;
        ::getsockname(m_fd.Get(), reinterpret_cast<sockaddr*>(&a), &length);
        m_port = ntohs(a.sin_port);
    }
    int Port() const { return m_port; }
    // Returns an empty UniqueFd (-1) when WaitReadable reports nothing pending, so callers can
    // ASSERT_TRUE on the result instead of blocking in accept.
    platform::UniqueFd Accept() {
        return platform::UniqueFd(testpeer::WaitReadable(m_fd.Get()) ? ::accept4(m_fd.Get(), nullptr, nullptr, SOCK_CLOEXEC)
                                                                      : -1);
    }

private:
    // Owns the listening socket; destroying the Listener closes it, which frees the port and is
    // what ClosedPort relies on.
    platform::UniqueFd m_fd;
    int m_port = 0;
};

// A port where nothing listens.
int ClosedPort() { return Listener().Port(); }

// SO_ACCEPTCONN reads 1 only for a socket on which listen was called, so this tells a handed-over
// listening socket from a connected one or a closed descriptor (getsockopt then fails).
bool IsListening(int fd) {
    int on = 0;
    socklen_t length = sizeof on;
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &length) == 0 && on == 1;
}

// Per test: a fresh broker simulator, a qix.ini pointing at it, a device, the plug-in loaded by
// dlopen with its listener thread started, a channel client and a socket receiver. The order is
// required: the config must exist before LoadConfiguration, BeforeDevice runs between the two, and
// the client and receiver are opened only once the listener is up.
class DsSharingTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_broker = peers::Broker::Start();
        ASSERT_TRUE(m_broker);
        // NetTimeout=2 is the plug-in's network wait that the silent-peer tests count on; the SIDs
        // here reappear, in this order, in the broker queries checked below.
        testenv::WriteFile("qix.ini", "[Tembrix]\nLogLevel=4\nNetTimeout=2\nUserSID=" + std::string(kUserSid) +
                                          "\nDeviceSID=D-1\nDomainSID=dom\nVendorSID=ven\nBrokerSID=brk\n"
                                          "BrokerIP=127.0.0.1\nBrokerPort=" +
                                          std::to_string(m_broker->Port()) + "\n");
        // Hook for subclasses to change the environment or qix.ini before the device reads them.
        BeforeDevice();
        m_device = std::make_unique<VqDevice>();
        ASSERT_EQ(m_device->LoadConfiguration(), 0);
        // RTLD_NOW makes an unresolved symbol fail here with a dlerror message instead of at first
        // call; RTLD_LOCAL keeps the plug-in's symbols out of the global namespace.
        m_library = ::dlopen(VQ_DSCLIENT_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << ::dlerror();
        auto load = reinterpret_cast<LoadListenerFn>(::dlsym(m_library, kLoadListenerName));
        ASSERT_TRUE(load);
        // The listener entry point returns its thread handle as an integer; 0 means it did not
        // start, and TearDown casts it back to pthread_t to join it.
        m_listener = load(m_device.get());
        ASSERT_NE(m_listener, 0u);
        std::string error;
        m_client = kxds::ChannelClient::Open(dschannel::kAppName, &error);
        ASSERT_TRUE(m_client) << error;
        auto receiver = kxds::SocketReceiver::Open(&error);
        ASSERT_TRUE(receiver) << error;
        // Kept in an optional so a test can reset it and leave nobody listening at this process's
        // hand-over endpoint.
        m_receiver.emplace(std::move(*receiver));
    }

    // Sets the plug-in's named terminate event and joins its listener thread before dlclose, so no
    // plug-in thread is still running code the unload may remove. An ASSERT failure here returns
    // early and skips dlclose.
    void TearDown() override {
        if (m_listener) {
            auto terminate = platform::NamedEvent::Open(
                dschannel::ObjectName(dschannel::kAppName, dschannel::kMsgTerminateSuffix));
            ASSERT_TRUE(terminate && terminate->Set());
            ASSERT_EQ(::pthread_join(static_cast<pthread_t>(m_listener), nullptr), 0);
        }
        if (m_library) {
            EXPECT_EQ(::dlclose(m_library), 0);
        }
    }

    // Empty by default: the base fixture needs nothing between config and device.
    virtual void BeforeDevice() {}

    // Adds the blank line that ends a request and waits for both the reply and any socket handed
    // over with it. A non-Answered outcome is only an EXPECT failure, so the reply is still
    // returned for the caller's own checks.
    kxds::SocketReply Request(const std::string& text) {
        kxds::SocketReply r = kxds::RequestSocket(*m_client, *m_receiver, text + "\n\n", kGenerous);
        EXPECT_EQ(r.reply.outcome, kxds::Reply::Outcome::Answered) << text;
        return r;
    }
    // Reply only, no socket receipt: used for release operations and where the receiver has been
    // reset.
    kxds::Reply Send(const std::string& text) { return m_client->Send(text + "\n\n", kGenerous); }
    // -2 when the map cannot be read, so a read failure is never mistaken for -1, the value a free
    // slot holds in these tests.
    std::int32_t MapEntry(std::size_t slot) { return m_client->SocketMapEntry(slot).value_or(-2); }
    // The simulator logs every request; this keeps those whose path is /pyrn/<page>.jsp, in the
    // order they arrived.
    std::vector<peers::BrokerRequest> BrokerPages(std::string_view page) {
        std::vector<peers::BrokerRequest> found;
        for (auto& r : m_broker->Requests())
            if (r.path == "/pyrn/" + std::string(page) + ".jsp") found.push_back(r);
        return found;
    }
    std::string DebugLog() { return testenv::ReadFile("VqDebug.log"); }
    // directconnect=0 sends a join to the relay at reflectorip on the proxymgrports port; sid 7 is
    // what the relay then sees as shareddesktopSID.
    void AnswerJoinWithRelay(int relayPort) {
        m_broker->SetAnswer("SharedDesktopHostRequest",
                            BrokerOk("shareddesktopsid=7&shareddesktopname=desk&directconnect=0&reflectorip=127.0.0.1"
                                     "&proxymgrports=" +
                                     std::to_string(relayPort)));
    }

    // Declared first, so destroyed last: the working directory outlives the broker, device,
    // library and channel objects declared after it.
    testenv::NetworkWorkDir m_dir;
    std::unique_ptr<peers::Broker> m_broker;
    std::unique_ptr<VqDevice> m_device;
    void* m_library = nullptr;
    // 0 until the plug-in's listener starts; TearDown skips the terminate-and-join step when it is
    // still 0.
    std::uintptr_t m_listener = 0;
    std::optional<kxds::ChannelClient> m_client;
    std::optional<kxds::SocketReceiver> m_receiver;
};

// port=0 lets the plug-in bind any free port; the desktop name's blank must reach the broker as
// %20.
TEST_F(DsSharingTest, HostListensHandsTheSocketOverAndStopsOnce) {
    m_broker->SetAnswer("SharedDesktopStart",
                        BrokerOk("shareddesktopsid=7&shareddesktopname=desk&firewall=y"));
    const auto r = Request("operation=host&port=0&shareddesktopname=my desk");
    ASSERT_EQ(r.reply.status, 200) << r.reply.text;
    ASSERT_TRUE(r.socket);
    const int fd = r.socket->socket.Get();
    // The socket number in the reply is the descriptor as received in this process, and the
    // module's slot 0 is expected to hold that same number.
    EXPECT_EQ(r.reply.text, "vqstatus=200&origin=corvane&offset=0&result=success!&method=listen&socket=" +
                                std::to_string(fd) + "\n\n&shareddesktopsid=7&shareddesktopname=desk");
    EXPECT_EQ(MapEntry(0), fd);
    EXPECT_TRUE(IsListening(fd));

    const auto starts = BrokerPages("SharedDesktopStart");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].query,
              "userSID=S-ann&deviceSID=D-1&domainSID=dom&vendorSID=ven&brokerSID=brk&shareddesktopname=my%20desk&port=0");

    // The first stophosting frees slot 0 and answers 200; a second on the now-empty slot gets 500,
    // so a slot is released once only.
    const auto first = Send("operation=stophosting&offset=0");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.text, "success!\n\n");
    EXPECT_EQ(MapEntry(0), -1);
    // The client's copy stays open: only the module's own was closed.
    EXPECT_TRUE(IsListening(fd));
    EXPECT_EQ(Send("operation=stophosting&offset=0").status, 500);
}

// Each row is a broker answer to SharedDesktopStart: empty details still succeed with -1
// placeholders, a 403 is passed through, a dropped connection gives 450, and a status of "200 "
// with a trailing blank is not taken as 200.
TEST_F(DsSharingTest, HostAnswersWithoutDetailsAndBrokerRefusals) {
    struct Case {
        const char* answer;  // the broker's, or "close"
        int status;
        const char* text;
    };
    const Case cases[] = {
        {"StatusCode=200\r\nMessage=OK\r\nVersion=1\r\nDetails=\r\n", 200, "&shareddesktopsid=-1&shareddesktopname=-1"},
        {"StatusCode=403\r\nMessage=No\r\nVersion=1\r\nDetails=\r\n", 403, "vqstatus=403&origin=broker\n\n"},
        {"close", 450, "vqstatus=450&origin=broker\n\n"},
        {"StatusCode=200 \r\nMessage=OK\r\nVersion=1\r\nDetails=firewall=y\r\n", 450, "vqstatus=450&origin=broker\n\n"},
    };
    for (const Case& c : cases) {
        m_broker->SetAnswer("SharedDesktopStart", c.answer);
        const auto r = Request("operation=host&port=0");
        EXPECT_EQ(r.reply.status, c.status) << c.answer;
        EXPECT_TRUE(r.reply.text.ends_with(c.text)) << r.reply.text;
        // Only a successful host takes slot 0; releasing it gives the next row the same slot.
        if (r.reply.status == 200) {
            EXPECT_EQ(Send("operation=stophosting&offset=0").status, 200);
        }
    }
}

// Three join routes: with landetect=1 the plug-in uses hostip (the unresolvable hostgateway proves
// it is not used), with landetect=0 it uses hostgateway, and with directconnect=0 it connects to
// reflectorip:reflectorport.
TEST_F(DsSharingTest, JoinTakesTheConnectionTheBrokerNames) {
    Listener host, gateway, reflector;
    struct Case {
        std::string details;
        Listener* target;
    };
    const Case cases[] = {
        {"directconnect=1&landetect=1&hostip=127.0.0.1&hostgateway=no-such..host&hostport=" +
             std::to_string(host.Port()),
         &host},
        {"directconnect=1&landetect=0&hostip=no-such..host&hostgateway=127.0.0.1&hostport=" +
             std::to_string(gateway.Port()),
         &gateway},
        {"directconnect=0&service=reflectorport&reflectorip=127.0.0.1&reflectorport=" + std::to_string(reflector.Port()),
         &reflector},
    };
    for (const Case& c : cases) {
        m_broker->SetAnswer("SharedDesktopHostRequest", BrokerOk("shareddesktopsid=9&shareddesktopname=desk&" + c.details));
        // An alias with a blank and a "+" checks how the join notice encodes it.
        const auto r = Request("operation=connect&alias=a b+c");
        ASSERT_EQ(r.reply.status, 200) << c.details << " " << r.reply.text;
        ASSERT_TRUE(r.socket);
        EXPECT_EQ(r.reply.text, "vqstatus=200&origin=corvane&offset=0&result=success!&processid=" +
                                    std::to_string(::getpid()) + "&socket=" + std::to_string(r.socket->socket.Get()) +
                                    "&shareddesktopname=desk&shareddesktopsid=9");
        // The handed socket is the connection the target accepted.
        platform::UniqueFd accepted = c.target->Accept();
        ASSERT_TRUE(accepted);
        ASSERT_EQ(::send(r.socket->socket.Get(), "x", 1, MSG_NOSIGNAL), 1);
        EXPECT_EQ(testpeer::ReadUntil(accepted.Get(), "", 1), "x");
        // Frees slot 0 so every row expects offset 0 in its reply.
        EXPECT_EQ(Send("operation=stophosting&offset=0").status, 200);
    }
    const auto joins = BrokerPages("SharedDesktopJoin");
    ASSERT_EQ(joins.size(), 3u);
    // An alias with a blank and "+" reaches the broker as itself (a bare "+" would be a blank).
    EXPECT_TRUE(joins[0].query.ends_with("&alias=a%20b%2Bc&shareddesktopname=desk")) << joins[0].query;
    EXPECT_EQ(joins[0].Param("alias"), "a%20b%2Bc");
}

// First the host address cannot be resolved or nothing listens on the port (both 421 from the
// plug-in); then the broker refuses. A status of "200 " yields 500 with the raw text echoed, and
// "407&offset" is read as 407 while its "&" is sent as %26 so the broker's text cannot add a field
// to the reply.
TEST_F(DsSharingTest, JoinFailuresSendNoJoinNotice) {
    struct Case {
        const char* details;
        int status;
        const char* text;
    };
    const std::string closed = std::to_string(ClosedPort());
    const std::vector<std::pair<std::string, std::pair<int, std::string>>> cases = {
        {"directconnect=1&landetect=1&hostip=no-such..host&hostport=5900",
         {421, "vqstatus=421&origin=corvane&result=gethostbyname failed for no-such..host.\n\n"}},
        {"directconnect=1&landetect=1&hostip=127.0.0.1&hostport=" + closed,
         {421, "vqstatus=421&origin=corvane&result=Unable to connect.\n\n"}},
    };
    for (const auto& [details, expected] : cases) {
        m_broker->SetAnswer("SharedDesktopHostRequest", BrokerOk(details));
        const auto r = Request("operation=connect&alias=ann");
        EXPECT_EQ(r.reply.status, expected.first) << details;
        EXPECT_EQ(r.reply.text, expected.second);
        EXPECT_FALSE(r.socket);
    }
    const std::pair<std::string, std::pair<int, std::string>> refusals[] = {
        {"404", {404, "origin=broker&vqstatus=404\n\n"}},
        {"200 ", {500, "origin=broker&vqstatus=200 \n\n"}},
        {"407&offset", {407, "origin=broker&vqstatus=407%26offset\n\n"}},
    };
    for (const auto& [code, expected] : refusals) {
        m_broker->SetAnswer("SharedDesktopHostRequest",
                            "StatusCode=" + code + "\r\nMessage=No\r\nVersion=1\r\nDetails=hostport=1\r\n");
        const auto refused = Request("operation=connect&alias=nobody");
        EXPECT_EQ(refused.reply.status, expected.first) << code;
        EXPECT_EQ(refused.reply.text, expected.second);
        EXPECT_FALSE(refused.socket);
    }
    // None of the failed joins told the broker a join happened, and none kept slot 0.
    EXPECT_TRUE(BrokerPages("SharedDesktopJoin").empty());
    // Nothing was left taken by the failures.
    EXPECT_EQ(MapEntry(0), -1);
}

// Each row is the relay's answer written in pieces 50 ms apart. Content-Length marks where the
// relay's answer ends: bytes after it, such as "RFB 003.008\n", stay in the socket for the
// program. Only a body of exactly "200" (or "200" ending its first line) counts as success;
// anything else becomes the status, with "&" and "=" percent-encoded, or 0 when it has no number.
TEST_F(DsSharingTest, RelayAnswersAreReadHoweverTheyArrive) {
    struct Case {
        std::vector<std::string> writes;  // sent with a pause between them, then the relay closes
        int status;
        std::string text;  // expected prefix of the answer text
        std::string streamAfter;  // what the handed socket reads first
    };
    const Case cases[] = {
        {{"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n200RFB 003.008\n"}, 200,
         "vqstatus=200&origin=corvane&offset=0&result=success!&method=dsproxy&socket=", "RFB 003.008\n"},
        {{"HTTP/1.0 200 OK\r\n\r\n", "200"}, 200, "vqstatus=200&origin=corvane&offset=0&result=success!&method=dsproxy", ""},
        {{"HTTP/1.0 200 OK\r\n", "\r\n", "407 denied"}, 407,
         "vqstatus=407 denied&origin=dsproxy&dsproxy returned failure 407 denied.\n\n", ""},
        {{"garbage", " more"}, 0, "vqstatus=garbage more&origin=dsproxy&dsproxy returned failure garbage more.\n\n", ""},
        // A relay's text adds no fields and passes for a success only when it is exactly 200.
        {{"HTTP/1.0 200 OK\r\nContent-Length: 22\r\n\r\n 200&offset=3&socket=0"}, 421,
         "vqstatus=421&origin=dsproxy&dsproxy returned failure  200%26offset%3D3%26socket%3D0.\n\n", ""},
        {{"HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\n407&socket=0"}, 407,
         "vqstatus=407%26socket%3D0&origin=dsproxy&dsproxy returned failure 407%26socket%3D0.\n\n", ""},
        {{"HTTP/1.0 200 OK\r\nContent-Length: 13\r\n\r\n200\n&socket=0"}, 200,
         "vqstatus=200&origin=corvane&offset=0&result=success!&method=dsproxy&socket=", ""},
        {{}, 0, "vqstatus=&origin=dsproxy&dsproxy returned failure .\n\n", ""},
    };
    for (const Case& c : cases) {
        // Records the join line; for a success it then waits until the test shuts the socket down,
        // keeping the relay's end open while the handed socket is read.
        ScriptedPeer relay([&c](int fd, std::string& received) {
            received = testpeer::ReadUntil(fd, "\n\n");
            for (const std::string& w : c.writes) {
                testpeer::SendText(fd, w);
                std::this_thread::sleep_for(50ms);
            }
            if (c.status == 200) testpeer::ReadUntil(fd, "", 1);  // until the test closes
        });
        AnswerJoinWithRelay(relay.Port());
        const auto r = Request("operation=connect&alias=ann");
        EXPECT_EQ(r.reply.status, c.status) << c.text;
        EXPECT_TRUE(r.reply.text.starts_with(c.text)) << r.reply.text;
        if (c.status == 200) {
            ASSERT_TRUE(r.socket);
            // "socket=" occurring once shows that the relay's own "&socket=0" did not become a
            // second field of the reply.
            EXPECT_EQ(r.reply.text.find("socket="), r.reply.text.rfind("socket=")) << r.reply.text;
            // The program streams on it: the request's time-outs and linger are gone.
            timeval timeout{1, 0};
            linger lingering{1, 1};
            socklen_t length = sizeof timeout;
            ASSERT_EQ(::getsockopt(r.socket->socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, &length), 0);
            EXPECT_EQ(timeout.tv_sec + timeout.tv_usec, 0);
            ASSERT_EQ(::getsockopt(r.socket->socket.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, &length), 0);
            EXPECT_EQ(timeout.tv_sec + timeout.tv_usec, 0);
            length = sizeof lingering;
            ASSERT_EQ(::getsockopt(r.socket->socket.Get(), SOL_SOCKET, SO_LINGER, &lingering, &length), 0);
            EXPECT_EQ(lingering.l_onoff, 0);
            if (!c.streamAfter.empty()) {
                EXPECT_EQ(testpeer::ReadUntil(r.socket->socket.Get(), "\n"), c.streamAfter);
            }
            ::shutdown(r.socket->socket.Get(), SHUT_RDWR);
            EXPECT_EQ(Send("operation=disconnect&offset=0&alias=ann&shareddesktopsid=7&shareddesktopname=desk").status,
                      200);
        }
        // The join line the relay reads ends at a bare "\n" after the sid, e.g. shareddesktopSID=7
        // from AnswerJoinWithRelay.
        EXPECT_TRUE(relay.Received().starts_with("GET /kXDsProxy?operation=join&userSID=S-ann&shareddesktopSID=7\n"))
            << relay.Received();
    }
}

// The relay reads the join and stays silent for 4 s, longer than NetTimeout=2, so the plug-in's
// read times out with 421. The checkdeviceinit that follows shows the listener still serves
// another request afterwards.
TEST_F(DsSharingTest, SilentRelayEndsAfterNetTimeoutAndTheNextClientIsServed) {
    ScriptedPeer silent([](int fd, std::string& received) {
        received = testpeer::ReadUntil(fd, "\n\n");
        std::this_thread::sleep_for(4s);
    });
    AnswerJoinWithRelay(silent.Port());
    const auto r = Request("operation=connect&alias=ann");
    EXPECT_EQ(r.reply.status, 421);
    EXPECT_EQ(r.reply.text, "vqstatus=421&origin=corvane&result=Failed on read from dsproxy.\n\n");
    EXPECT_EQ(Send("operation=checkdeviceinit").outcome, kxds::Reply::Outcome::Answered);
}

TEST_F(DsSharingTest, HostThroughTheRelayTriesPortsInOrderAndKeepsTheTokenSecret) {
    // The relay asks the broker about each line; told to, the broker admits both.
    m_broker->SetAnswer("RelayAuthorize", BrokerOk(""));
    auto relay = peers::Relay::Start({}, {}, "http://127.0.0.1:" + std::to_string(m_broker->Port()));
    ASSERT_TRUE(relay);
    // The first relay port has nothing listening, so success shows the plug-in moved on to the
    // next listed port after a refused connect.
    m_broker->SetAnswer("SharedDesktopStart",
                        BrokerOk("shareddesktopsid=7&shareddesktopname=desk&firewall=n&reflectorip=127.0.0.1"
                                 "&proxymgrports=" +
                                 std::to_string(ClosedPort()) + "," + std::to_string(relay->Port())));
    // The host waits at the relay until a viewer joins: the viewer is this test, on its own thread.
    std::thread viewer([&] {
        std::this_thread::sleep_for(300ms);
        Listener unused;
        platform::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(relay->Port()));
        if (::connect(s.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        testpeer::SendText(s.Get(), "GET /kXDsProxy?operation=join&userSID=v&shareddesktopSID=7 HTTP/1.0\r\n\r\n");
        testpeer::ReadUntil(s.Get(), "200");
        testpeer::SendText(s.Get(), "hello host\n");
        // Stays connected for a moment so the line reaches the host before the viewer's side
        // closes.
        std::this_thread::sleep_for(500ms);
    });
    // The password is sent percent-encoded; its decoded word "secret" must appear in none of the
    // three logs checked below.
    const auto r = Request("operation=host&port=0&threshold=5&password=" + std::string("p%26w%3Dsecret"));
    // Joined before any ASSERT can return, since destroying a still-joinable std::thread ends the
    // process.
    viewer.join();
    ASSERT_EQ(r.reply.status, 200) << r.reply.text;
    ASSERT_TRUE(r.socket);
    EXPECT_TRUE(r.reply.text.ends_with("&method=dsproxy&socket=" + std::to_string(r.socket->socket.Get()) +
                                       "&shareddesktopsid=7&shareddesktopname=desk"))
        << r.reply.text;
    // The viewer's line arriving on the handed socket shows the relay paired host and viewer.
    EXPECT_EQ(testpeer::ReadUntil(r.socket->socket.Get(), "\n"), "hello host\n");
    EXPECT_EQ(Send("operation=stophosting&offset=0").status, 200);
    for (const std::string& text : {DebugLog(), testenv::ReadFile(relay->LogPath()), testenv::ReadFile(m_broker->Dir() / "requests.log")}) {
        EXPECT_EQ(text.find("secret"), std::string::npos);
    }
}

// With backlog 0 the four non-blocking connects fill the accept queue; once it is full, Linux
// drops further handshakes, so the plug-in's connect is neither accepted nor refused and ends at
// its own time-out.
TEST_F(DsSharingTest, SilentDesktopHostEndsAfterNetTimeout) {
    // A full accept queue: the host's machine takes no more connections and says nothing.
    Listener full(0);
    // The queued connections are held for the whole test so the queue stays full.
    std::vector<platform::UniqueFd> queued;
    for (int i = 0; i < 4; ++i) {
        platform::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(full.Port()));
        ::connect(s.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        queued.push_back(std::move(s));
    }
    m_broker->SetAnswer("SharedDesktopHostRequest",
                        BrokerOk("directconnect=1&landetect=1&hostip=127.0.0.1&hostport=" + std::to_string(full.Port())));
    const auto r = Request("operation=connect&alias=ann");
    EXPECT_EQ(r.reply.status, 421);
    EXPECT_EQ(r.reply.text, "vqstatus=421&origin=corvane&result=Unable to connect.\n\n");
}

// The relay answers "409 hosted" to the host line, which becomes status 409. The checks are on the
// line it received: threshold "a b" becomes a%20b, and the password becomes tok= with "+" and "#"
// percent-encoded. The debug log must hold the password in neither form.
TEST_F(DsSharingTest, RelayLineValuesAreEncodedAndTheTokenIsNotLogged) {
    ScriptedPeer relay([](int fd, std::string& received) {
        received = testpeer::ReadUntil(fd, "\n\n");
        testpeer::SendText(fd, "HTTP/1.0 200 OK\r\n\r\n409 hosted");
    });
    m_broker->SetAnswer("SharedDesktopStart", BrokerOk("shareddesktopsid=7&firewall=n&reflectorip=127.0.0.1&proxymgrports=" +
                                                       std::to_string(relay.Port())));
    const auto r = Request("operation=host&port=0&threshold=a b&password=pw+tok#1");
    EXPECT_EQ(r.reply.status, 409);
    EXPECT_TRUE(relay.Received().starts_with(
        "GET /kXDsProxy?operation=host&shareddesktopSID=7&userSID=S-ann&threshold=a%20b&tok=pw%2Btok%231\n HTTP/1.0"))
        << relay.Received();
    const std::string log = DebugLog();
    EXPECT_EQ(log.find("pw%2Btok"), std::string::npos);
    EXPECT_EQ(log.find("pw+tok"), std::string::npos);
}

// Through an HTTP proxy, a relay on port 443 is reached through a CONNECT tunnel, as a TLS request
// would be, and then spoken to in plain: the bare socket carries the rest.
class DsSharingProxyTest : public DsSharingTest {
protected:
    // Runs before the device is made, so the device starts with the proxy variables set and with
    // the broker named "localhost".
    void BeforeDevice() override {
        // One tunnel: reads the CONNECT request, answers established, reads the tunnelled request,
        // answers "200" by Content-Length with "stream" after it, then waits until the test
        // closes.
        m_proxy = std::make_unique<ScriptedPeer>([](int fd, std::string& received) {
            received = testpeer::ReadUntil(fd, "\n\n");
            testpeer::SendText(fd, "HTTP/1.0 200 Connection established\r\n\r\n");
            received += testpeer::ReadUntil(fd, "\n\n");
            testpeer::SendText(fd, "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n200stream");
            testpeer::ReadUntil(fd, "", 1);
        });
        const std::string proxy = "http://127.0.0.1:" + std::to_string(m_proxy->Port());
        m_env.emplace_back("http_proxy", proxy);
        m_env.emplace_back("https_proxy", proxy);
        // The broker is reached directly, by the name that no_proxy lists.
        m_env.emplace_back("no_proxy", "localhost");
        std::string ini = testenv::ReadFile("qix.ini");
        // The broker is named "localhost", which no_proxy lists, so broker requests bypass the
        // scripted proxy, which can serve only the one tunnel.
        ini.replace(ini.find("BrokerIP=127.0.0.1"), std::strlen("BrokerIP=127.0.0.1"), "BrokerIP=localhost");
        testenv::WriteFile("qix.ini", ini);
    }
    std::unique_ptr<ScriptedPeer> m_proxy;
    // std::list grows without moving or copying its elements, so each ScopedEnv stays where it was
    // built.
    std::list<testenv::ScopedEnv> m_env;
};

// Relay port 443 makes the plug-in open a CONNECT tunnel through the proxy and then send a plain
// GET with an absolute URL inside it; "stream" is read from the handed socket after the
// Content-Length body.
TEST_F(DsSharingProxyTest, RelayOnPort443GoesThroughATunnelInPlain) {
    m_broker->SetAnswer("SharedDesktopHostRequest",
                        BrokerOk("shareddesktopsid=7&directconnect=0&reflectorip=127.0.0.1&proxymgrports=443"));
    const auto r = Request("operation=connect&alias=ann");
    ASSERT_EQ(r.reply.status, 200) << r.reply.text;
    ASSERT_TRUE(r.socket);
    EXPECT_EQ(testpeer::ReadUntil(r.socket->socket.Get(), "", 6), "stream");
    ::shutdown(r.socket->socket.Get(), SHUT_RDWR);
    const std::string& seen = m_proxy->Received();
    EXPECT_TRUE(seen.starts_with("CONNECT 127.0.0.1:443 HTTP/1.")) << seen;
    EXPECT_NE(seen.find("\n\nGET http://127.0.0.1:443/kXDsProxy?operation=join&userSID=S-ann&shareddesktopSID=7\n"),
              std::string::npos)
        << seen;
}

// "0," lists port 0 and an empty entry: no usable relay port, so the host request fails with 421
// before any connect.
TEST_F(DsSharingTest, EmptyRelayPortListIsAFailure) {
    m_broker->SetAnswer("SharedDesktopStart", BrokerOk("shareddesktopsid=7&firewall=n&reflectorip=127.0.0.1&proxymgrports=0,"));
    const auto r = Request("operation=host&port=0");
    EXPECT_EQ(r.reply.status, 421);
    EXPECT_EQ(r.reply.text, "vqstatus=421&origin=corvane&result=No relay port given.\n\n");
}

// 128 hosts fill slots 0 to 127; the client copies are kept in held so their descriptors stay
// distinct and match each slot's entry. The 129th gets 422.
TEST_F(DsSharingTest, SlotsRunOutAt128AndBoundPortsFreeTheirSlot) {
    m_broker->SetAnswer("SharedDesktopStart", BrokerOk("shareddesktopsid=7&firewall=y"));
    std::vector<platform::sockets::OwnedSocket> held;
    for (int i = 0; i < 128; ++i) {
        auto r = Request("operation=host&port=0");
        ASSERT_EQ(r.reply.status, 200) << i;
        held.push_back(std::move(r.socket->socket));
    }
    const auto full = Request("operation=host&port=0");
    EXPECT_EQ(full.reply.status, 422);
    EXPECT_EQ(full.reply.text, "vqstatus=422&origin=corvane&result=Unable to acquireSocket.\n\n");
    for (std::size_t slot = 0; slot < 128; ++slot) EXPECT_EQ(MapEntry(slot), held[slot].Get()) << slot;

    // Frees slot 5; the bind that fails on a port already in use must give slot 5 back, so the
    // next host reply carries offset=5.
    EXPECT_EQ(Send("operation=stophosting&offset=5").status, 200);
    Listener taken;
    const auto bound = Request("operation=host&port=" + std::to_string(taken.Port()));
    EXPECT_EQ(bound.reply.status, 423);
    EXPECT_EQ(bound.reply.text, "vqstatus=423&origin=corvane&result=Unable to bind socket.\n\n");
    const auto again = Request("operation=host&port=0");
    EXPECT_NE(again.reply.text.find("offset=5&"), std::string::npos) << again.reply.text;
}

// A missing offset, offsets 128 and -1 outside 0 to 127, and an empty slot all get 500 with their
// own text, and none of them sends a leave notice to the broker.
TEST_F(DsSharingTest, ReleaseRefusesOffsetsItDoesNotHold) {
    struct Case {
        const char* request;
        const char* text;
    };
    const Case cases[] = {
        {"operation=disconnect&alias=ann&shareddesktopsid=7", "Disconnect did no recieve offset value!!!!\n\n"},
        {"operation=stophosting&offset=128", "offset 128 is not a slot: it must be 0 to 127\n\n"},
        {"operation=stophosting&offset=-1", "offset -1 is not a slot: it must be 0 to 127\n\n"},
        {"operation=disconnect&offset=3", "no socket at offset 3: nothing to release\n\n"},
    };
    for (const Case& c : cases) {
        const auto reply = Send(c.request);
        EXPECT_EQ(reply.status, 500) << c.request;
        EXPECT_EQ(reply.text, c.text);
    }
    EXPECT_TRUE(BrokerPages("SharedDesktopLeave").empty());
}

// A disconnect with alias, name and sid sends one SharedDesktopLeave whose query ends with those
// three values.
TEST_F(DsSharingTest, DisconnectTellsTheBrokerWhoLeft) {
    Listener host;
    m_broker->SetAnswer("SharedDesktopHostRequest",
                        BrokerOk("shareddesktopsid=9&shareddesktopname=desk&directconnect=1&landetect=1&hostip=127.0.0.1"
                                 "&hostport=" +
                                 std::to_string(host.Port())));
    ASSERT_EQ(Request("operation=connect&alias=ann").reply.status, 200);
    const auto reply = Send("operation=disconnect&offset=0&alias=ann&shareddesktopsid=9&shareddesktopname=desk");
    EXPECT_EQ(reply.status, 200);
    const auto leaves = BrokerPages("SharedDesktopLeave");
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_TRUE(leaves[0].query.ends_with("&alias=ann&shareddesktopname=desk&shareddesktopsid=9")) << leaves[0].query;
}

// The hand-over goes to the endpoint path derived from this process's id. With the receiver reset
// nothing listens there; then another process listens there; then this process listens but never
// answers. Each gets 420 with its own text, and none leaves a slot or a descriptor behind.
TEST_F(DsSharingTest, HandOverGoesOnlyToTheRequestingProcess) {
    m_broker->SetAnswer("SharedDesktopStart", BrokerOk("shareddesktopsid=7&firewall=y"));
    const auto path = platform::handoff::EndpointPath(::getpid());
    ASSERT_TRUE(path);
    m_receiver.reset();  // nobody listens at this process's endpoint
    auto none = Send("operation=host&port=0");
    EXPECT_EQ(none.status, 420);
    EXPECT_EQ(none.text, "vqstatus=420&origin=corvane&result=OpenProcess failed w/ last error=2!\n\n");

    // Another process squats on this process's endpoint.
    auto squatter = peers::Process::Start({"socat", "UNIX-LISTEN:" + *path + ",fork", "SYSTEM:cat"}, "socat.log");
    ASSERT_TRUE(squatter);
    // Waits up to 100 × 20 ms = 2 s for socat to create its socket file at the path.
    for (int i = 0; i < 100 && !std::filesystem::exists(*path); ++i) std::this_thread::sleep_for(20ms);
    // Counted after socat is started, so whatever descriptors Process::Start keeps in this process
    // are already included.
    const int before = OpenDescriptors();
    auto squatted = Send("operation=host&port=0");
    EXPECT_EQ(squatted.status, 420);
    EXPECT_EQ(squatted.text, "vqstatus=420&origin=corvane&result=OpenProcess failed w/ last error=1!\n\n");
    EXPECT_EQ(MapEntry(0), -1);
    EXPECT_EQ(OpenDescriptors(), before);
    squatter->Stop();

    // This process listens but never answers: the module gives up after NetTimeout.
    std::filesystem::remove(*path);
    platform::UniqueFd mute(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path->c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(mute.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(mute.Get(), 1), 0);
    auto unanswered = Send("operation=host&port=0");
    EXPECT_EQ(unanswered.status, 420);
    EXPECT_EQ(unanswered.text, "vqstatus=420&origin=corvane&result=failure to set duplicate socket!\n\n");
    // Closing the mute listener and removing its file undo this test's own additions before the
    // count is compared.
    mute.Reset();
    std::filesystem::remove(*path);
    EXPECT_EQ(OpenDescriptors(), before);
}

// 200 rounds of a host, its release and a bind failure; a descriptor leaked by any step would
// leave the count at least 200 above before.
TEST_F(DsSharingTest, NoDescriptorOutlivesItsSlot) {
    m_broker->SetAnswer("SharedDesktopStart", BrokerOk("shareddesktopsid=7&firewall=y"));
    Listener taken;
    const std::string boundPort = std::to_string(taken.Port());
    // Counted after the Listener on the taken port is open, so it is part of both counts.
    const int before = OpenDescriptors();
    for (int i = 0; i < 200; ++i) {
        auto ok = Request("operation=host&port=0");
        ASSERT_EQ(ok.reply.status, 200) << i;
        ASSERT_EQ(Send("operation=stophosting&offset=0").status, 200);
        ASSERT_EQ(Request("operation=host&port=" + boundPort).reply.status, 423);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

// Another process runs the kxds host command, forwarding to the desktop listener, and is then
// killed; the module has to notice the client's end on its own, close its copy and free slot 0.
TEST_F(DsSharingTest, AClientKilledAfterTheHandOverLeavesNothingOpenInTheHost) {
    m_broker->SetAnswer("SharedDesktopStart", BrokerOk("shareddesktopsid=7&firewall=y"));
    Listener desktop;
    // A port free at this moment for kxds to host on, so the probe below knows which port to try.
    const int port = ClosedPort();
    const int before = OpenDescriptors();
    auto kxds = peers::Process::Start({VQ_KXDS, "host", "--forward", "127.0.0.1:" + std::to_string(desktop.Port()),
                                       "--port", std::to_string(port)},
                                      m_dir.path() / "kxds.out");
    ASSERT_TRUE(kxds);
    // Polls the output for up to 500 × 20 ms = 10 s until kxds reports it is sharing.
    for (int i = 0; i < 500 && testenv::ReadFile(m_dir.path() / "kxds.out").find("sharing") == std::string::npos; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_NE(testenv::ReadFile(m_dir.path() / "kxds.out").find("sharing offset=0 method=listen"), std::string::npos)
        << testenv::ReadFile(m_dir.path() / "kxds.out");
    // The module's copy of the listening socket, its watch on the client's process and the
    // watching thread's copy of that.
    EXPECT_EQ(OpenDescriptors(), before + 3);
    kxds->Signal(SIGKILL);
    kxds->WaitExit(kGenerous);
    // A crashed host's port stops accepting at once: the module saw the client end and closed
    // its own copy without waiting for another request.
    std::this_thread::sleep_for(100ms);
    platform::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // A refused connect shows that no copy of the listening socket is left open anywhere.
    EXPECT_NE(::connect(probe.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(errno, ECONNREFUSED);
    probe.Reset();
    EXPECT_EQ(MapEntry(0), -1);
    EXPECT_EQ(OpenDescriptors(), before);
    // Slot 0 is given out again after the killed client released it.
    auto next = Request("operation=host&port=0");
    ASSERT_EQ(next.reply.status, 200);
    EXPECT_TRUE(next.reply.text.find("offset=0") != std::string::npos) << next.reply.text;
    EXPECT_EQ(Send("operation=stophosting&offset=0").status, 200);
}

// Ports below 1 or above 65535 are refused with their own text instead of being cut to 16 bits.
// With relay ports "-1,70000" the reply names 70000, and no row takes slot 0.
TEST_F(DsSharingTest, PortsOutsideTheirRangeAreRefusedNotWrapped) {
    const std::string outside = "outside 1 to 65535.\n\n";
    struct Case {
        const char* page;
        std::string details;
        std::string request;
        int status;
        std::string text;
    };
    const Case cases[] = {
        {"SharedDesktopStart", "firewall=y", "operation=host&port=70000", 423,
         "vqstatus=423&origin=corvane&result=Unable to bind socket: port 70000 is " + outside},
        {"SharedDesktopStart", "firewall=y", "operation=host&port=-1", 423,
         "vqstatus=423&origin=corvane&result=Unable to bind socket: port -1 is " + outside},
        {"SharedDesktopHostRequest", "directconnect=1&landetect=1&hostip=127.0.0.1&hostport=70000",
         "operation=connect&alias=ann", 421, "vqstatus=421&origin=corvane&result=Unable to connect: port 70000 is " + outside},
        {"SharedDesktopHostRequest", "directconnect=0&reflectorip=127.0.0.1&proxymgrports=-1,70000",
         "operation=connect&alias=ann", 421,
         "vqstatus=421&origin=corvane&result=Unable to connect: relay port 70000 is " + outside},
    };
    for (const Case& c : cases) {
        m_broker->SetAnswer(c.page, BrokerOk("shareddesktopsid=7&" + c.details));
        const auto r = Request(c.request);
        EXPECT_EQ(r.reply.status, c.status) << c.request;
        EXPECT_EQ(r.reply.text, c.text);
        EXPECT_FALSE(r.socket);
        EXPECT_EQ(MapEntry(0), -1);
    }
}

// A client that gave up, and its late answer or socket: neither reaches the next client.
TEST_F(DsSharingTest, AnAnswerAndASocketReachOnlyTheClientThatAsked) {
    // Answers the join only after 1 s, longer than the 300 ms the kxds process waits, so that
    // client has already given up when the answer and socket arrive.
    ScriptedPeer slow([](int fd, std::string& received) {
        received = testpeer::ReadUntil(fd, "\n\n");
        std::this_thread::sleep_for(1s);
        testpeer::SendText(fd, "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n200");
        testpeer::ReadUntil(fd, "", 1);
    });
    AnswerJoinWithRelay(slow.Port());
    auto impatient = peers::Process::Start({VQ_KXDS, "--timeout-ms", "300", "operation=connect&alias=ann"},
                                           m_dir.path() / "impatient.out");
    ASSERT_TRUE(impatient);
    ASSERT_EQ(impatient->WaitExit(kGenerous), 4);  // no answer in time
    // The next client's own request gets its own plain answer and no socket, and slot 0 stays
    // free, so the late join was not passed on to it.
    const auto late = Request("operation=checkdeviceinit");
    EXPECT_EQ(late.reply.text, "vqstatus=200\n\n");
    EXPECT_FALSE(late.socket);
    EXPECT_EQ(MapEntry(0), -1);
}

TEST_F(DsSharingTest, SilentRelayPortsCostOneDeadlineAndTheClientGetsItsAnswer) {
    // Seven relays that read the join and never answer; std::list keeps each ScriptedPeer in place
    // as more are added, since emplace_back never relocates list elements.
    std::list<ScriptedPeer> silent;
    std::string ports;
    for (int i = 0; i < 7; ++i) {
        silent.emplace_back([](int fd, std::string& received) {
            received = testpeer::ReadUntil(fd, "\n\n");
            testpeer::ReadUntil(fd, "", 1);
        });
        ports += (ports.empty() ? "" : ",") + std::to_string(silent.back().Port());
    }
    m_broker->SetAnswer("SharedDesktopHostRequest",
                        BrokerOk("shareddesktopsid=7&directconnect=0&reflectorip=127.0.0.1&proxymgrports=" + ports));
    // The client waits as long as it would by default (NetTimeout 2 s and the margin), which
    // seven silent ports at one NetTimeout each would outlast.
    const kxds::SocketReply r = kxds::RequestSocket(*m_client, *m_receiver, "operation=connect&alias=ann\n\n",
                                                    kxds::ChannelClient::DefaultTimeout());
    ASSERT_EQ(r.reply.outcome, kxds::Reply::Outcome::Answered);
    // A 421 that arrives within the default wait shows the silent ports did not cost seven
    // NetTimeouts one after another.
    EXPECT_EQ(r.reply.status, 421);
    EXPECT_FALSE(r.socket);
}

// Runs the kxds tool as a separate command: bad use exits 2 with a usage hint, and a refusal from
// the plug-in exits 5 with its status and text.
TEST_F(DsSharingTest, KxdsSharingCommandsExplainBadUseAndRefusals) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* output;
    };
    const Case cases[] = {
        {{"host"}, 2, "host needs --forward ADDR:PORT"},
        {{"host", "--forward", "localhost:5901"}, 2, "--forward wants an IPv4 address and a port"},
        {{"host", "--forward", "127.0.0.1:5901", "--name", "a&b"}, 2, "values without '&'"},
        {{"connect", "--alias", "ann"}, 2, "connect needs --alias and one of --listen or --forward"},
        {{"stophosting"}, 2, "kxds stophosting OFFSET"},
        {{"disconnect", "1", "--sid"}, 2, "kxds stophosting OFFSET"},
        {{"stophosting", "7"}, 5, "500\nno socket at offset 7: nothing to release"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{VQ_KXDS};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto out = m_dir.path() / "kxds.out";
        // Removed before each run so the search only sees this run's output.
        std::filesystem::remove(out);
        EXPECT_EQ(peers::RunCommand(argv, out, kGenerous), c.exitCode) << c.output;
        EXPECT_NE(testenv::ReadFile(out).find(c.output), std::string::npos) << testenv::ReadFile(out);
    }
}

}  // namespace
