// The shared-desktop message channel on its own: object names, the echo server, the end of
// the listener and the socket slot table.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "dsclient/ChannelLayout.h"
#include "dsclient/DsChannelData.h"
#include "dsclient/MsgChannelData.h"
#include "dsclient/kxAsyncMsgServer.h"
#include "platform/NamedEvent.h"
#include "platform/SharedObject.h"
#include "runtime/Flavor.h"
#include "tests/unit/TestEnv.h"
#include "tools/kxds/ChannelClient.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using namespace std::chrono_literals;
using dschannel::MessageRecord;

// Bounds waits that are expected to succeed; never reached when the code is right.
constexpr auto kGenerous = 10s;
// How long a signal that must not come is waited for.
constexpr auto kAbsent = 300ms;

class DsChannelTest : public ::testing::Test {
protected:
    testenv::ScopedWorkDir m_dir;
};

// The echo server on its own thread, ended by the terminate event in the destructor.
class RunningServer {
public:
    explicit RunningServer(std::string_view appName = dschannel::kAppName) {
        m_server.Open(appName);
        m_result = std::async(std::launch::async, [this] { return m_server.Run(0); });
    }
    ~RunningServer() {
        if (m_result.valid()) Stop();
    }
    int Stop() {
        m_server.Terminate();
        return m_result.get();
    }
    kxAsyncMsgServer& Server() { return m_server; }

private:
    kxAsyncMsgServer m_server;
    std::future<int> m_result;
};

// A client that works the record and events by hand, to see every byte the server touches.
struct RawClient {
    platform::SharedObject record;
    platform::NamedEvent send;
    platform::NamedEvent done;

    static RawClient Open() {
        using namespace dschannel;
        const auto zeroed = [](std::span<std::byte>) { return true; };
        auto record = platform::SharedObject::Open(ObjectName(kAppName, kMsgMemSuffix), sizeof(MessageRecord), zeroed);
        auto send = platform::NamedEvent::Open(ObjectName(kAppName, kMsgSendSuffix));
        auto done = platform::NamedEvent::Open(ObjectName(kAppName, kMsgDoneSuffix));
        EXPECT_TRUE(record && send && done);
        return RawClient{std::move(*record), std::move(*send), std::move(*done)};
    }
    MessageRecord* Record() { return record.As<MessageRecord>(); }
    void Write(std::string_view text) {
        std::memcpy(Record()->request, text.data(), text.size());
        Record()->request[text.size()] = '\0';
    }
};

TEST_F(DsChannelTest, DsNamesAreTheEightChannelObjects) {
    MsgChannelData msg;
    DsChannelData ds;
    msg.SetAppName("ds");
    ds.SetAppName("ds");
    EXPECT_EQ(msg.Name(MsgChannelData::kMsgMem), "ds_Server_Msg_Mem");
    EXPECT_EQ(msg.Name(MsgChannelData::kMsgSend), "ds_Server_Msg_Send");
    EXPECT_EQ(msg.Name(MsgChannelData::kMsgDone), "ds_Server_Msg_Done");
    EXPECT_EQ(msg.Name(MsgChannelData::kMsgMutex), "ds_Server_Msg_Mutex");
    EXPECT_EQ(msg.Name(MsgChannelData::kMsgTerminate), "ds_Server_Msg_Terminate");
    EXPECT_EQ(ds.Name(DsChannelData::kSocketMem), "ds_Server_Socket_Mem");
    EXPECT_EQ(ds.Name(DsChannelData::kSocketWait), "ds_Server_Socket_Wait");
    EXPECT_EQ(ds.Name(DsChannelData::kClientContact), "ds_Server_Client_Contact");
}

TEST_F(DsChannelTest, LongApplicationNameIsCutTo31) {
    const std::string name40(40, 'n');
    const std::string name31(31, 'n');
    MsgChannelData msg;
    DsChannelData ds;
    msg.SetAppName(name40);
    ds.SetAppName(name40);
    EXPECT_EQ(msg.AppName(), name31);
    EXPECT_EQ(ds.AppName(), name31);
    EXPECT_EQ(msg.Name(MsgChannelData::kMsgTerminate), name31 + "_Server_Msg_Terminate");
    EXPECT_EQ(ds.Name(DsChannelData::kClientContact), name31 + "_Server_Client_Contact");

    // The cut name still forms a working channel.
    RunningServer server(name40);
    ASSERT_TRUE(server.Server().IsInitialized());
    auto client = kxds::ChannelClient::Open(name31);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->Send("cut\n\n", kGenerous).text, "cut\n\n-done");
}

TEST_F(DsChannelTest, RequestSignalledBeforeTheServerExistsIsAnswered) {
    RawClient client = RawClient::Open();
    client.Write("early");
    ASSERT_TRUE(client.send.Set());

    RunningServer server;
    ASSERT_TRUE(server.Server().IsInitialized());
    ASSERT_TRUE(client.done.Wait(kGenerous));
    EXPECT_STREQ(client.Record()->response, "early-done");
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(DsChannelTest, EchoServerAnswersInTheRecordAndSignalsOnce) {
    RunningServer server;
    RawClient client = RawClient::Open();
    struct Case {
        std::string request;
        std::string response;
    };
    const std::string longest(dschannel::kMaxTextLength, 'q');
    const Case cases[] = {
        {"operation=ping\n\n", "operation=ping\n\n-done"},
        {"", "-done"},
        {longest, longest},  // the echo is cut to the field's text length
    };
    std::uint32_t number = 0xA5A5A5A5u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 20));
        client.Record()->requestNumber = ++number;
        client.Write(c.request);
        ASSERT_TRUE(client.send.Set());
        ASSERT_TRUE(client.done.Wait(kGenerous));
        EXPECT_EQ(client.Record()->status, 200);
        EXPECT_EQ(std::string(client.Record()->response), c.response);
        EXPECT_EQ(client.Record()->answeredNumber, number);
        EXPECT_FALSE(client.done.Wait(kAbsent)) << "done signalled twice";
    }
}

TEST_F(DsChannelTest, TerminateEndsTheListenerAndLaterRequestsGoUnanswered) {
    RunningServer server;
    RawClient client = RawClient::Open();
    auto terminate = platform::NamedEvent::Open(dschannel::ObjectName(dschannel::kAppName,
                                                                      dschannel::kMsgTerminateSuffix));
    ASSERT_TRUE(terminate);
    ASSERT_TRUE(terminate->Set());
    // Run returns on the terminate event that anyone signalled by name.
    EXPECT_EQ(server.Stop(), 0);

    client.Write("late");
    ASSERT_TRUE(client.send.Set());
    EXPECT_FALSE(client.done.Wait(kAbsent));
}

TEST_F(DsChannelTest, ListenerWhoseInitFailedStillEndsOnTerminate) {
    // A record that is too small makes Init fail; the events are made all the same.
    const auto zeroed = [](std::span<std::byte>) { return true; };
    auto small = platform::SharedObject::Open(dschannel::ObjectName(dschannel::kAppName, dschannel::kMsgMemSuffix),
                                              16, zeroed);
    ASSERT_TRUE(small);
    RunningServer server;
    EXPECT_FALSE(server.Server().IsInitialized());
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(DsChannelTest, SlotTableFillsReleasesAndReportsNone) {
    DsChannelData ds;
    for (std::size_t i = 0; i < dschannel::kSlotCount; ++i) ASSERT_EQ(ds.AcquireSlot(), i);
    EXPECT_EQ(ds.FindFreeSlot(), dschannel::kNoFreeSlot);
    EXPECT_EQ(ds.AcquireSlot(), dschannel::kNoFreeSlot);
    ds.ReleaseSlot(5);
    ds.ReleaseSlot(dschannel::kSlotCount);  // outside the table: nothing changes
    EXPECT_FALSE(ds.IsSlotInUse(5));
    EXPECT_EQ(ds.FindFreeSlot(), 5u);
    EXPECT_EQ(ds.AcquireSlot(), 5u);
    EXPECT_EQ(ds.AcquireSlot(), dschannel::kNoFreeSlot);
}

}  // namespace
