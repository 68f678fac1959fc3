// The socket hand-over on Windows: the socket is duplicated into the receiving process, which
// adopts it and uses it as a socket of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ChildProcess.h"
#include "platform/SocketHandoff.h"
#include "platform/Sockets.h"

namespace {

using namespace platform;
using Outcome = handoff::SendResult::Outcome;

constexpr std::chrono::milliseconds kLimit{10'000};
constexpr int kIoSeconds = 20;

struct Adopter {
    testenv::ChildProcess process{{std::string(VQ_TEST_BIN_DIR) + "/socket_adopter"}};
    pid_t pid = 0;

    Adopter() {
        const std::string line = process.ReadLine();
        if (line.rfind("pid ", 0) == 0) pid = static_cast<pid_t>(std::stol(line.substr(4)));
    }
};

// Both ends of a loopback connection.
struct Connection {
    socket_t client = INVALID_SOCKET, served = INVALID_SOCKET;

    Connection() {
        const socket_t listener = sockets::OpenStream();
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof at;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) == 0) {
            client = sockets::OpenStream();
            if (sockets::Connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at))
                served = ::accept(listener, nullptr, nullptr);
        }
        sockets::Close(listener);
        sockets::SetIoTimeouts(client, kIoSeconds);
    }
    ~Connection() {
        if (client != INVALID_SOCKET) sockets::Close(client);
        if (served != INVALID_SOCKET) sockets::Close(served);
    }
};

TEST(WindowsSocketHandoffTest, TheReceiverSendsReceivesAndClosesThroughItsAdoptedCopy) {
    // Started first: a program inherits the sockets that plain accept makes.
    Adopter adopter;
    ASSERT_GT(adopter.pid, 0);
    Connection connection;
    ASSERT_NE(connection.served, INVALID_SOCKET);

    const auto sent = handoff::SendSocket(adopter.pid, connection.served, 3, kLimit);
    ASSERT_EQ(sent.outcome, Outcome::Delivered) << sent.errorNumber;
    EXPECT_GT(sent.received, 0);
    // The giver's copy goes: the receiver's keeps the connection.
    ASSERT_TRUE(sockets::Close(connection.served));
    connection.served = INVALID_SOCKET;

    ASSERT_TRUE(adopter.process.WriteLine("adopt " + std::to_string(sent.received)));
    const std::string ping = "ping";
    ASSERT_EQ(sockets::Send(connection.client, ping.data(), ping.size(), false), static_cast<long>(ping.size()));
    std::string echoed;
    char buffer[64];
    while (echoed.size() < std::string("echo:ping").size()) {
        const long n = sockets::Receive(connection.client, buffer, sizeof buffer, false);
        ASSERT_GT(n, 0);
        echoed.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(echoed, "echo:ping");
    EXPECT_EQ(adopter.process.ReadLine(), "closed");
    // Its close was the last: the connection ends.
    EXPECT_EQ(sockets::Receive(connection.client, buffer, sizeof buffer, false), 0);
}

// Process ids are multiples of 4 and far below this one.
constexpr pid_t kNoSuchProcess = 0x7ffffffc;

TEST(WindowsSocketHandoffTest, NoSuchProcessIsOpenProcessFailingWithItsErrorAndAnEndedOneRefusesTheCopy) {
    Adopter ended;
    ASSERT_GT(ended.pid, 0);
    ended.process.CloseStdin();
    ASSERT_EQ(ended.process.Wait(), 0);
    Connection connection;
    ASSERT_NE(connection.served, INVALID_SOCKET);

    const auto none = handoff::SendSocket(kNoSuchProcess, connection.served, 0, kLimit);
    EXPECT_EQ(none.outcome, Outcome::NoEndpoint);
    EXPECT_EQ(none.errorNumber, static_cast<int>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(handoff::EndpointPath(kNoSuchProcess));
    // Its process object lives on while a handle holds it, but takes no new handle.
    const auto late = handoff::SendSocket(ended.pid, connection.served, 0, kLimit);
    EXPECT_EQ(late.outcome, Outcome::SendFailed);
    EXPECT_NE(late.errorNumber, 0);
}

TEST(WindowsSocketHandoffTest, OnlyASocketIsAdopted) {
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    const auto number = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(event));
    EXPECT_EQ(handoff::AdoptSocket(number), INVALID_SOCKET);
    // What is no socket is left as it was.
    EXPECT_TRUE(::SetEvent(event));
    ::CloseHandle(event);
    EXPECT_EQ(handoff::AdoptSocket(-1), INVALID_SOCKET);
}

}  // namespace
