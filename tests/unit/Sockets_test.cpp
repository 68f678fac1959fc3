// The socket calls that differ between the systems, on loopback: the errors callers test for
// must be the same errno on both.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Sockets.h"
#include "runtime/Flavor.h"

namespace sockets = platform::sockets;

// The unit tests link the whole runtime, which asks which plug-in it serves.
VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

// Closes the socket at scope end.
struct Held {
    socket_t s = INVALID_SOCKET;
    explicit Held(socket_t value) : s(value) {}
    ~Held() {
        if (s != INVALID_SOCKET) sockets::Close(s);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

std::uint16_t PortOf(socket_t s) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

// A listener on 127.0.0.1 with one connected pair.
struct Pair {
    Held listener{sockets::OpenStream()};
    Held client{sockets::OpenStream()};
    Held server{INVALID_SOCKET};

    Pair() {
        const sockaddr_in any = Loopback(0);
        EXPECT_EQ(::bind(listener.s, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
        EXPECT_EQ(::listen(listener.s, 4), 0);
        const sockaddr_in target = Loopback(PortOf(listener.s));
        EXPECT_TRUE(sockets::Connect(client.s, reinterpret_cast<const sockaddr*>(&target), sizeof target));
        server.s = ::accept(listener.s, nullptr, nullptr);
        EXPECT_NE(server.s, INVALID_SOCKET);
    }
};

TEST(Sockets, ConnectToAPortWithoutListenerIsRefused) {
    // A port that was just free: bound, then released.
    std::uint16_t port = 0;
    {
        Held probe(sockets::OpenStream());
        const sockaddr_in any = Loopback(0);
        ASSERT_EQ(::bind(probe.s, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
        port = PortOf(probe.s);
    }
    Held s(sockets::OpenStream());
    const sockaddr_in target = Loopback(port);
    EXPECT_FALSE(sockets::Connect(s.s, reinterpret_cast<const sockaddr*>(&target), sizeof target));
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_FALSE(sockets::ErrorText(ECONNREFUSED).empty());
}

TEST(Sockets, NonBlockingConnectGoesOnAndEndsWithoutError) {
    Held listener(sockets::OpenStream());
    const sockaddr_in any = Loopback(0);
    ASSERT_EQ(::bind(listener.s, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(listener.s, 1), 0);
    Held s(sockets::OpenStream());
    ASSERT_TRUE(sockets::SetNonBlocking(s.s, true));
    const sockaddr_in target = Loopback(PortOf(listener.s));
    if (!sockets::Connect(s.s, reinterpret_cast<const sockaddr*>(&target), sizeof target)) {
        ASSERT_EQ(errno, EINPROGRESS);
        pollfd p{};
        p.fd = s.s;
        p.events = POLLOUT;
        ASSERT_EQ(sockets::Poll(&p, 1, 5000), 1);
    }
    EXPECT_EQ(sockets::PendingError(s.s), 0);
}

TEST(Sockets, ReceiveWithoutWaitingSeesEmptyDataAndEnd) {
    Pair pair;
    char buffer[16];
    EXPECT_EQ(sockets::Receive(pair.client.s, buffer, sizeof buffer, true), -1);
    EXPECT_TRUE(errno == EWOULDBLOCK || errno == EAGAIN) << errno;

    ASSERT_EQ(sockets::Send(pair.server.s, "hello", 5, false), 5);
    pollfd p{};
    p.fd = pair.client.s;
    p.events = POLLIN;
    ASSERT_EQ(sockets::Poll(&p, 1, 5000), 1);
    ASSERT_EQ(sockets::Receive(pair.client.s, buffer, sizeof buffer, true), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    sockets::ShutdownSend(pair.server.s);
    EXPECT_EQ(sockets::Receive(pair.client.s, buffer, sizeof buffer, false), 0);
}

TEST(Sockets, SendToAGonePeerFailsWithAnErrorNotASignal) {
    Pair pair;
    sockets::Close(pair.server.s);
    pair.server.s = INVALID_SOCKET;
    const std::string block(64 * 1024, 'x');
    long result = 0;
    for (int i = 0; i < 100 && result >= 0; ++i) result = sockets::Send(pair.client.s, block.data(), block.size(), false);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET || errno == ECONNABORTED) << errno;
}

TEST(Sockets, ABlockingReceiveGivesUpAfterItsTimeOut) {
    Pair pair;
    ASSERT_TRUE(sockets::SetIoTimeouts(pair.client.s, 1));
    char buffer[4];
    EXPECT_EQ(sockets::Receive(pair.client.s, buffer, sizeof buffer, false), -1);
    EXPECT_TRUE(errno == EWOULDBLOCK || errno == EAGAIN || errno == ETIMEDOUT) << errno;
}

TEST(Sockets, NonBlockingScopeLeavesTheSocketBlockingAgain) {
    Pair pair;
    ASSERT_TRUE(sockets::SetIoTimeouts(pair.client.s, 1));
    {
        sockets::NonBlockingScope scope(pair.client.s);
        ASSERT_TRUE(scope.Active());
        char buffer[4];
        EXPECT_EQ(sockets::Receive(pair.client.s, buffer, sizeof buffer, false), -1);
        EXPECT_TRUE(errno == EWOULDBLOCK || errno == EAGAIN) << errno;
    }
    // Blocking again: the receive waits for its time-out instead of failing at once.
    ASSERT_EQ(sockets::Send(pair.server.s, "ok", 2, false), 2);
    char buffer[4];
    EXPECT_EQ(sockets::Receive(pair.client.s, buffer, sizeof buffer, false), 2);
}

TEST(Sockets, APairCarriesBytesBothWaysAndShowsItsEnd) {
    sockets::OwnedSocket a, b;
    ASSERT_TRUE(sockets::Pair(a, b));
    ASSERT_EQ(sockets::Send(a.Get(), "ping", 4, false), 4);
    ASSERT_EQ(sockets::Send(b.Get(), "pong", 4, false), 4);
    char buffer[8];
    ASSERT_EQ(sockets::Receive(b.Get(), buffer, sizeof buffer, false), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    ASSERT_EQ(sockets::Receive(a.Get(), buffer, sizeof buffer, false), 4);
    EXPECT_EQ(std::string(buffer, 4), "pong");
    a.Reset();
    EXPECT_EQ(sockets::Receive(b.Get(), buffer, sizeof buffer, false), 0);
}

TEST(Sockets, WaitingSeesDataOnOneAndTheCloseOfTheOther) {
    Pair source;
    Pair watched;
    // Nothing yet: the wait ends by its time.
    auto ready = sockets::WaitReadableOrClosed(source.client.s, watched.client.s, 50);
    ASSERT_TRUE(ready);
    EXPECT_FALSE(ready->readable);
    EXPECT_FALSE(ready->watchedClosed);

    // Data waiting on the watched socket is neither a close nor taken away.
    ASSERT_EQ(sockets::Send(watched.server.s, "x", 1, false), 1);
    ready = sockets::WaitReadableOrClosed(source.client.s, watched.client.s, 50);
    ASSERT_TRUE(ready);
    EXPECT_FALSE(ready->watchedClosed);
    EXPECT_FALSE(sockets::PeerHasClosed(watched.client.s));

    ASSERT_EQ(sockets::Send(source.server.s, "y", 1, false), 1);
    ready = sockets::WaitReadableOrClosed(source.client.s, watched.client.s, 5000);
    ASSERT_TRUE(ready);
    EXPECT_TRUE(ready->readable);

    char byte;
    ASSERT_EQ(sockets::Receive(watched.client.s, &byte, 1, false), 1);  // the data was still there
    sockets::Close(watched.server.s);
    watched.server.s = INVALID_SOCKET;
    // The source has nothing new (its byte was taken): only the close ends this wait.
    ASSERT_EQ(sockets::Receive(source.client.s, &byte, 1, false), 1);
    ready = sockets::WaitReadableOrClosed(source.client.s, watched.client.s, 5000);
    ASSERT_TRUE(ready);
    EXPECT_TRUE(ready->watchedClosed);
    EXPECT_TRUE(sockets::PeerHasClosed(watched.client.s));
}

TEST(Sockets, AListenedPortCannotBeTakenTwice) {
    Held first(sockets::OpenStream());
    ASSERT_TRUE(sockets::ReuseListeningPort(first.s));
    const sockaddr_in any = Loopback(0);
    ASSERT_TRUE(sockets::Bind(first.s, reinterpret_cast<const sockaddr*>(&any), sizeof any));
    ASSERT_TRUE(sockets::Listen(first.s, 1));
    Held second(sockets::OpenStream());
    ASSERT_TRUE(sockets::ReuseListeningPort(second.s));
    const sockaddr_in same = Loopback(PortOf(first.s));
    EXPECT_FALSE(sockets::Bind(second.s, reinterpret_cast<const sockaddr*>(&same), sizeof same));
    EXPECT_EQ(errno, EADDRINUSE);
}

}  // namespace
