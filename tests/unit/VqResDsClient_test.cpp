// The shared-desktop plug-in as a host loads it: loaded in a private folder and namespace,
// LoadListener with the host's device, requests through the channel client, terminate and
// join. The login and registration companions are the scripted test module.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/VqResDsClientFixture.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using namespace dsclienttest;

// A client that made the channel's objects and signalled its request before the library was
// loaded.
class VqResDsClientEarlyTest : public VqResDsClientTest {
protected:
    // Creates the channel's shared record and events itself, writes a request into the record and
    // sets the send event, all before the library is loaded. The initializer passed to Open does
    // nothing and reports success.
    void BeforeLoad() override {
        using namespace dschannel;
        const auto zeroed = [](std::span<std::byte>) { return true; };
        m_record = platform::SharedObject::Open(ObjectName(kAppName, kMsgMemSuffix), sizeof(MessageRecord), zeroed);
        m_done = platform::NamedEvent::Open(ObjectName(kAppName, kMsgDoneSuffix));
        // Held: on Windows an event whose last handle closes is gone, its signal with it.
        m_send = platform::NamedEvent::Open(ObjectName(kAppName, kMsgSendSuffix));
        ASSERT_TRUE(m_record && m_done && m_send);
        std::strcpy(m_record->As<MessageRecord>()->request, "operation=checkdeviceinit\n\n");
        ASSERT_TRUE(m_send->Set());
    }
    std::optional<platform::SharedObject> m_record;
    std::optional<platform::NamedEvent> m_done;
    std::optional<platform::NamedEvent> m_send;
};

TEST_F(VqResDsClientEarlyTest, ModuleHearsARequestSignalledBeforeItWasLoaded) {
    // The listener must pick up the signal that was already set when it loaded. With no user yet,
    // the check is answered 404.
    ASSERT_TRUE(m_done->Wait(kGenerous));
    EXPECT_EQ(m_record->As<MessageRecord>()->status, 404);
    EXPECT_STREQ(m_record->As<MessageRecord>()->response, "vqstatus=404\n\n");
}

TEST_F(VqResDsClientTest, MissingUnknownAndUnreadableOperationsGet455) {
    struct Case {
        const char* request;
        const char* text;
    };
    // An unknown operation gets its own text. Every other case, including one whose last pair
    // lacks a terminator, counts as malformed. All of them get 455, and none reaches the
    // companion.
    const Case cases[] = {
        {"operation=frobnicate&client=vncviewer\n\n", "Unknown Request.\n\n"},
        {"client=vncviewer\n\n", "Malformed Request.\n\n"},
        {"operation=\n\n", "Malformed Request.\n\n"},
        {"", "Malformed Request.\n\n"},
        {"\x01\x02\xff garbage", "Malformed Request.\n\n"},
        {"operation=login", "Malformed Request.\n\n"},  // a last pair needs its separator
    };
    for (const Case& c : cases) ExpectReply(c.request, 455, c.text);
    EXPECT_TRUE(CompanionRequests().empty());
}

TEST_F(VqResDsClientTest, OverlongRequestIsReadNoFurtherThanItsFieldAndAnswersItsNumber) {
    const auto zeroed = [](std::span<std::byte>) { return true; };
    auto mapping = platform::SharedObject::Open(
        dschannel::ObjectName(dschannel::kAppName, dschannel::kMsgMemSuffix), sizeof(MessageRecord), zeroed);
    auto send = platform::NamedEvent::Open(dschannel::ObjectName(dschannel::kAppName, dschannel::kMsgSendSuffix));
    auto done = platform::NamedEvent::Open(dschannel::ObjectName(dschannel::kAppName, dschannel::kMsgDoneSuffix));
    ASSERT_TRUE(mapping && send && done);
    // The test writes the shared record directly instead of going through the client.
    MessageRecord* record = mapping->As<MessageRecord>();
    // 512 bytes and no terminator; read on into the response, the text would become a login.
    std::memset(record->request, 'a', sizeof record->request);
    std::strcpy(record->response, "=b&operation=login&client=x\n\n");
    // The answer must copy requestNumber into answeredNumber, replacing the 0x1234 left there.
    record->requestNumber = 0x5A5A5A5Au;
    record->answeredNumber = 0x1234;
    ASSERT_TRUE(send->Set());
    ASSERT_TRUE(done->Wait(kGenerous));
    EXPECT_EQ(record->status, 455);
    // The response field is overwritten by the answer, so the login text prepared there is gone.
    EXPECT_STREQ(record->response, "Malformed Request.\n\n");
    EXPECT_EQ(record->requestNumber, 0x5A5A5A5Au);
    EXPECT_EQ(record->answeredNumber, 0x5A5A5A5Au);
    EXPECT_TRUE(CompanionRequests().empty());
}

TEST_F(VqResDsClientTest, LoginAnswersFromTheCompanionAndTakesOverTheUser) {
    WriteFile(kAnswerFile, kAnnAnswer);
    WriteFile(kUserFile, "uid-ann\nsid-ann\n");
    EXPECT_EQ(PluginUser(), nullptr);
    // The reply lists the companion's pairs in a fixed order after vqstatus and alias. The
    // companion receives the request without its blank line and with appSID=7 appended.
    ExpectReply("operation=login&client=kxdesktop&usehttp=1\n\n", 200,
                "vqstatus=200&alias=ann&fullname=Ann&brokerstatus=200&login=ann&username=ann&domainip=10.0.0.1\n\n");
    EXPECT_EQ(CompanionRequests(), std::vector<std::string>{"operation=login&client=kxdesktop&usehttp=1&appSID=7"});
    // The record carried the device alone, and the login companion's entry was in use.
    EXPECT_EQ(ReadFile("companion-calls.log"), "device only uses=1,0,\n");
    // A successful login stores usehttp as a setting, marks the device as logged in and using
    // HTTP, and sets the status of app SID 7 to 1.
    EXPECT_EQ(VqSettings::GetInstance()->GetSettingInt("usehttp", 0), 1);
    EXPECT_TRUE(m_device.IsUseHttp());
    EXPECT_TRUE(m_device.IsLoggedIn());
    EXPECT_EQ(m_device.GetAppSIDStatus(7), 1);

    VqUser* user = PluginUser();
    ASSERT_NE(user, nullptr);
    // The user's UID and SID come from the companion's user file.
    EXPECT_STREQ(user->GetUID(), "uid-ann");
    EXPECT_STREQ(user->GetSID(), "sid-ann");
    // Only the library's own module object has a user to give.
    EXPECT_EQ(m_getUser(&m_device), nullptr);
    // The user carries one list entry from the companion, with 7 as its first value.
    ASSERT_EQ(user->ListA().size(), 1u);
    EXPECT_STREQ(user->ListA()[0].text1, "scripted");
    EXPECT_EQ(user->ListA()[0].values[0], 7);
    std::vector<char> sid(64);
    // The SID is also written to the settings.
    VqSettings::GetInstance()->GetUserSID(sid);
    EXPECT_STREQ(sid.data(), "sid-ann");

    // With a user in place, checkdeviceinit now answers 200 instead of 404.
    ExpectReply("operation=checkdeviceinit\n\n", 200, "vqstatus=200\n\n");
}

TEST_F(VqResDsClientTest, FailedLoginLeavesTheDeviceAsItWas) {
    WriteFile(kAnswerFile, "brokerstatus=401&username=ann\n\n");
    // The status comes from brokerstatus, and fields missing from the answer appear with empty
    // values.
    ExpectReply("operation=login&client=vncviewer&usehttp=1\n\n", 401,
                "vqstatus=401&alias=ann&fullname=&brokerstatus=401&login=&username=ann&domainip=\n\n");
    EXPECT_FALSE(m_device.IsLoggedIn());
    EXPECT_FALSE(m_device.IsUseHttp());
    EXPECT_EQ(m_device.GetAppSIDStatus(7), 0);
    EXPECT_EQ(PluginUser(), nullptr);
    // Not counted as a login: the next one asks the companion again.
    Send("operation=login&client=vncviewer\n\n");
    EXPECT_EQ(CompanionRequests().size(), 2u);
}

TEST_F(VqResDsClientTest, TwoClientsShareOneCompanionLoginAndLogout) {
    WriteFile(kAnswerFile, kAnnAnswer);
    // Operation names match in any case. The second client's login is answered AlreadyLoggedIn
    // without asking the companion.
    Send("operation=LOGIN&client=kxdesktop\n\n");
    ExpectReply("operation=login&client=vncviewer\n\n", 200, kAlreadyLoggedIn);
    EXPECT_EQ(CompanionRequests().size(), 1u);
    // A logout by one of two logged-in clients is answered locally and leaves app SID 7 active.
    ExpectReply("operation=LogOut&client=kxdesktop\n\n", 200, "vqstatus=200\n\n");
    EXPECT_EQ(CompanionRequests().size(), 1u);
    EXPECT_EQ(m_device.GetAppSIDStatus(7), 1);

    WriteFile(kAnswerFile, "brokerstatus=200\n\n");
    // The last client's logout reaches the companion as action=O&appSID=7 and sets the app status
    // to 2.
    ExpectReply("operation=logout&client=vncviewer\n\n", 200, "vqstatus=200\n\n");
    const auto requests = CompanionRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], "action=O&appSID=7");
    EXPECT_EQ(m_device.GetAppSIDStatus(7), 2);
    // Logout leaves the flag and the user as they are.
    EXPECT_TRUE(m_device.IsLoggedIn());
}

TEST_F(VqResDsClientTest, AStrayLogoutIsAnsweredWithoutTheCompanionAndLeavesNoDebt) {
    WriteFile(kAnswerFile, kAnnAnswer);
    // Logouts with no login behind them are answered 200 without the companion.
    for (const char* client : {"vncviewer", "kxdesktop"})
        ExpectReply(std::string("operation=logout&client=") + client + "\n\n", 200, "vqstatus=200\n\n");
    EXPECT_TRUE(CompanionRequests().empty());

    // Those logouts are not counted against a later login, which still goes to the companion, and
    // that login's one logout reaches the companion too.
    EXPECT_NE(Send("operation=login&client=kxdesktop\n\n").text, kAlreadyLoggedIn);
    WriteFile(kAnswerFile, "brokerstatus=200\n\n");
    ExpectReply("operation=logout&client=kxdesktop\n\n", 200, "vqstatus=200\n\n");
    EXPECT_EQ(CompanionRequests(),
              (std::vector<std::string>{"operation=login&client=kxdesktop&appSID=7", "action=O&appSID=7"}));
}

TEST_F(VqResDsClientTest, RegistrationAnswersAndRegisterAppStatusOnly) {
    WriteFile(kAnswerFile, "brokerstatus=&vqstatus=431&alias=al\n\n");
    // A register answer always lists these fields, with no trailing blank line. With brokerstatus
    // empty, the status comes from the answer's vqstatus.
    ExpectReply("operation=register&client=zaravazud\n\n", 431,
                "vqstatus=431&alias=al&fullname=&loginstatus=&password=&password2=&email=");
    EXPECT_FALSE(m_device.IsLoggedIn());

    // registerapp writes the status word alone: the text of the last answer stays.
    WriteFile(kAnswerFile, "vqstatus=201&brokerstatus=500\n\n");
    ExpectReply("operation=registerapp&client=zaravazud\n\n", 201,
                "vqstatus=431&alias=al&fullname=&loginstatus=&password=&password2=&email=");
    EXPECT_EQ(m_device.GetAppSIDStatus(7), 0);

    WriteFile(kAnswerFile, "brokerstatus=200&alias=al&email=e@x\n\n");
    // brokerstatus 200 marks the device logged in and the app active, as a login does.
    ExpectReply("operation=register&client=zaravazud\n\n", 200,
                "vqstatus=200&alias=al&fullname=&loginstatus=&password=&password2=&email=e@x");
    EXPECT_TRUE(m_device.IsLoggedIn());
    EXPECT_EQ(m_device.GetAppSIDStatus(7), 1);
    // Now active: a second registration is answered without the companion.
    ExpectReply("operation=register&client=vncviewer\n\n", 200, kAlreadyLoggedIn);
    // All three companion calls used the second registered module, the Kx one, not the login
    // companion.
    EXPECT_EQ(Lines(ReadFile("companion-calls.log")), std::vector<std::string>(3, "device only uses=0,1,"));
    const auto requests = CompanionRequests();
    ASSERT_EQ(requests.size(), 3u);
    // The client's text unchanged, its empty line included (written here as "\n").
    EXPECT_EQ(requests[1], "operation=registerapp&client=zaravazud\\n\\n");
}

TEST_F(VqResDsClientTest, CheckDeviceInitWithoutUserIs404) {
    ExpectReply("operation=checkdeviceinit\n\n", 404, "vqstatus=404\n\n");
}

TEST_F(VqResDsClientTest, SharingOperationsWithoutBrokerOrOffsetAnswerTheirFailures) {
    // Without a broker, host answers 450 with origin=broker, and connect answers 500 with an empty
    // vqstatus. StopHosting and disconnect answer a fixed 500 text.
    ExpectReply("operation=host&client=vncviewer\n\n", 450, "vqstatus=450&origin=broker\n\n");
    ExpectReply("operation=connect&alias=ann\n\n", 500, "origin=broker&vqstatus=\n\n");
    for (const char* op : {"StopHosting", "disconnect"})
        ExpectReply(std::string("operation=") + op + "&client=vncviewer\n\n", 500,
                    "Disconnect did no recieve offset value!!!!\n\n");
}

TEST_F(VqResDsClientTest, ShutdownPostsTheCloseCommandOnlyWhenNothingUsesTheHost) {
    CommandLog host;
    // Stands in for the host window; every command it receives is recorded in host.
    auto window = platform::NamedWindow::Create(kHostClass, kHostClass, host.Handler());
    ASSERT_TRUE(window);
    constexpr char kShutdown[] = "operation=shutdowncorvane\n\n";

    // Each blocked request is followed by one that posts: a post by the blocked one would
    // have arrived first and shows as a second command.
    m_device.SetAppSIDStatus(7, 1);
    ExpectReply(kShutdown, 200, "vqstatus=200\n\n");
    m_device.SetAppSIDStatus(7, 2);
    ExpectReply(kShutdown, 200, "vqstatus=200\n\n");
    EXPECT_EQ(host.WaitFor(1), std::vector<std::uint32_t>{kCloseCommand});

    {
        CommandLog launcherLog;
        // While a window of this class and title exists, the close is not posted. Once it is
        // destroyed at the end of the block, the next request posts.
        auto launcher = platform::NamedWindow::Create("TMainForm", "startdeck", launcherLog.Handler());
        ASSERT_TRUE(launcher);
        ExpectReply(kShutdown, 200, "vqstatus=200\n\n");
    }
    ExpectReply(kShutdown, 200, "vqstatus=200\n\n");
    EXPECT_EQ(host.WaitFor(2), (std::vector<std::uint32_t>{kCloseCommand, kCloseCommand}));

    // A disarmed shutdown posts nothing but re-arms, so the following request posts.
    m_device.SetShutdownArmed(false);
    ExpectReply(kShutdown, 200, "vqstatus=200\n\n");
    EXPECT_TRUE(m_device.IsShutdownArmed());
    ExpectReply(kShutdown, 200, "vqstatus=200\n\n");
    EXPECT_EQ(host.WaitFor(3), (std::vector<std::uint32_t>{kCloseCommand, kCloseCommand, kCloseCommand}));
}

TEST_F(VqResDsClientTest, ShutdownWithoutHostWindowStillAnswers200) {
    // With no window to post to, the request still succeeds.
    ExpectReply("operation=shutdowncorvane\n\n", 200, "vqstatus=200\n\n");
}

TEST_F(VqResDsClientTest, NoPasswordStaysInTheRecordOnceItsRequestIsRead) {
    const std::string secret = "Wipe-Me-9173";
    WriteFile(kAnswerFile, kAnnAnswer);
    const std::string requests[] = {
        "operation=login&client=kxdesktop&username=ann&password=" + secret + "\n\n",
        "operation=register&client=zaravazud&password=" + secret + "&password2=" + secret + "\n\n",
        "operation=frobnicate&password=" + secret + "\n\n",
    };
    const auto zeroed = [](std::span<std::byte>) { return true; };
    // A separate mapping of the shared record lets the test scan all of its bytes after each
    // answer.
    auto mapping = platform::SharedObject::Open(dschannel::ObjectName(dschannel::kAppName, dschannel::kMsgMemSuffix),
                                                sizeof(MessageRecord), zeroed);
    ASSERT_TRUE(mapping);
    for (const std::string& request : requests) {
        const kxds::Reply reply = Send(request);
        const std::span<const std::byte> bytes = mapping->Bytes();
        const std::string_view record(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // The secret must be gone from every byte of the record, the request field included,
        // whatever the operation.
        EXPECT_EQ(record.find(secret), std::string_view::npos) << request;
        EXPECT_FALSE(reply.text.empty());
        // The response field holds exactly the text the client received.
        EXPECT_EQ(mapping->As<MessageRecord>()->response, reply.text) << request;
    }
}

TEST_F(VqResDsClientTest, PasswordsNeverReachTheDebugLog) {
    WriteFile(kAnswerFile, "brokerstatus=&vqstatus=409&password=Sekr3tAnswer&password2=Sekr3tAnswer2\n\n");
    Send("operation=register&client=zaravazud&password=Sekr3tRequest&password2=Sekr3tRequest2\n\n");
    WriteFile(kAnswerFile, "brokerstatus=403&password=Sekr3tLoginAnswer\n\n");
    Send("operation=login&client=zaravazud&password=Sekr3tLogin\n\n");
    Send("operation=frobnicate&password=Sekr3tUnknown\n\n");
    const std::string log = ReadFile("VqDebug.log");
    // The log was written, so the absence checked below means something.
    EXPECT_NE(log.find("CVqResDsClient Processing request for"), std::string::npos);
    // No Sekr3t text from either the requests or the companion answers may appear, for register,
    // login and an unknown operation alike.
    EXPECT_EQ(log.find("Sekr3t"), std::string::npos) << log;
}

}  // namespace
