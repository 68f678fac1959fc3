// The hand-over's receiving end on Windows: the module duplicated a socket into this process
// and named it in its answer; FromAnswer makes it a socket of this process.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/SocketHandoff.h"
#include "platform/Sockets.h"
#include "tools/kxds/SocketReceiver.h"

namespace {

namespace sockets = platform::sockets;
using sockets::OwnedSocket;

// The wait SendSocket is allowed; kIoSeconds keeps the client's reads from blocking without end.
constexpr std::chrono::milliseconds kLimit{10'000};
constexpr int kIoSeconds = 20;

TEST(WindowsKxdsReceiverTest, TheSocketAnAnswerNamesIsAdoptedWithItsSlot) {
    OwnedSocket client, served;
    ASSERT_TRUE(sockets::Pair(client, served));
    ASSERT_TRUE(sockets::SetIoTimeouts(client.Get(), kIoSeconds));
    // The socket is sent to this same process, and sent.received is the number it has here.
    const auto sent = platform::handoff::SendSocket(static_cast<pid_t>(::GetCurrentProcessId()), served.Get(), 0, kLimit);
    ASSERT_EQ(sent.outcome, platform::handoff::SendResult::Outcome::Delivered) << sent.errorNumber;
    served.Reset();

    auto receiver = kxds::SocketReceiver::Open();
    ASSERT_TRUE(receiver);
    // A no-op action yields no socket.
    EXPECT_FALSE(receiver->ReceiveDuring([] {}));
    // The offset field becomes the tag, 7 here.
    auto received = receiver->FromAnswer("vqstatus=200&origin=corvane&offset=7&result=success!&method=listen&socket=" +
                                         std::to_string(sent.received) + "\n\n");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->tag, 7u);
    const std::string ping = "ping";
    ASSERT_EQ(sockets::Send(received->socket.Get(), ping.data(), ping.size(), false), 4);
    char got[4] = {};
    ASSERT_EQ(sockets::Receive(client.Get(), got, sizeof got, false), 4);
    EXPECT_EQ(std::string(got, 4), ping);
    received->socket.Reset();
    EXPECT_EQ(sockets::Receive(client.Get(), got, sizeof got, false), 0);
}

TEST(WindowsKxdsReceiverTest, AnswersWithoutAUsableSocketGiveNone) {
    auto receiver = kxds::SocketReceiver::Open();
    ASSERT_TRUE(receiver);
    // Answers with no socket field, a non-numeric or negative one, or no offset, and one naming
    // socket 4000, each give none.
    for (const char* answer : {"vqstatus=200&origin=corvane&offset=1&result=success!&method=listen\n\n",
                               "vqstatus=200&offset=1&socket=12x", "vqstatus=200&offset=1&socket=-5",
                               "vqstatus=200&socket=4000&result=success!", "vqstatus=200&offset=1&socket=4000"}) {
        SCOPED_TRACE(answer);
        EXPECT_FALSE(receiver->FromAnswer(answer));
    }
}

}  // namespace
