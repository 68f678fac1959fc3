// The hand-over's receiving end on Linux: a socket is taken only while a request runs, the
// first one wins, and a giver that goes silent after connecting holds nobody up for long.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "TestEnv.h"
#include "platform/SocketHandoff.h"
#include "platform/Sockets.h"
#include "platform/UniqueFd.h"
#include "runtime/Flavor.h"
#include "tools/kxds/SocketReceiver.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using platform::handoff::SendResult;
using platform::handoff::SendSocket;

constexpr std::chrono::milliseconds kLimit{5000};

class PosixKxdsReceiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        auto receiver = kxds::SocketReceiver::Open(&error);
        ASSERT_TRUE(receiver) << error;
        m_receiver.emplace(std::move(*receiver));
        ASSERT_TRUE(platform::sockets::Pair(m_mine, m_given));
    }

    testenv::ScopedWorkDir m_dir;
    std::optional<kxds::SocketReceiver> m_receiver;
    platform::sockets::OwnedSocket m_mine, m_given;
};

TEST_F(PosixKxdsReceiverTest, ASocketIsTakenOnlyDuringARequestAndOnlyTheFirst) {
    // Nobody asked: the giver hears no number, and nothing is kept for the next request.
    const SendResult early = SendSocket(::getpid(), m_given.Get(), 3, kLimit);
    EXPECT_EQ(early.outcome, SendResult::Outcome::NoAnswer);

    SendResult first, second;
    const auto got = m_receiver->ReceiveDuring([&] {
        first = SendSocket(::getpid(), m_given.Get(), 7, kLimit);
        second = SendSocket(::getpid(), m_given.Get(), 8, kLimit);
    });
    ASSERT_EQ(first.outcome, SendResult::Outcome::Delivered);
    EXPECT_EQ(second.outcome, SendResult::Outcome::NoAnswer);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->tag, 7u);
    EXPECT_EQ(got->socket.Get(), first.received);
    // The socket is the one given: bytes written here arrive at its other end.
    ASSERT_EQ(::send(got->socket.Get(), "x", 1, MSG_NOSIGNAL), 1);
    char byte = 0;
    EXPECT_EQ(::recv(m_mine.Get(), &byte, 1, 0), 1);
    // Nothing is left over for a later request.
    EXPECT_FALSE(m_receiver->ReceiveDuring([] {}));
}

TEST_F(PosixKxdsReceiverTest, ASilentGiverIsDroppedAndTheNextOneServed) {
    const auto path = platform::handoff::EndpointPath(::getpid());
    ASSERT_TRUE(path);
    platform::UniqueFd silent(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path->c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(silent.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    SendResult sent;
    const auto start = std::chrono::steady_clock::now();
    const auto got = m_receiver->ReceiveDuring([&] { sent = SendSocket(::getpid(), m_given.Get(), 1, kLimit); });
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(sent.outcome, SendResult::Outcome::Delivered);
    EXPECT_TRUE(got);
    // Served once the silent one's time was up, well before the giver's own limit.
    EXPECT_LT(spent, kLimit);
    // The silent giver's connection was closed without an answer.
    char byte = 0;
    EXPECT_EQ(::recv(silent.Get(), &byte, 1, 0), 0);
}

}  // namespace
