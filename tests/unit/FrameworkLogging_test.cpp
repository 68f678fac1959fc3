// What the module framework writes to the debug log: secrets stay out, unload steps go in.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "framework/VqLookupTable.h"
#include "framework/VqModuleHost.h"
#include "framework/VqPeerModule.h"
#include "platform/DynamicLibrary.h"
#include "platform/Sockets.h"
#include "runtime/Flavor.h"
#include "runtime/VqLog.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

// A minimal concrete peer, so the base class's parsing can be called; Execute is never used.
class TestPeer : public VqPeerModule {
public:
    char* Execute(char*, void*) override { return nullptr; }
};

// A work folder whose settings log everything; the logger is made afresh to read them.
class FrameworkLogging : public ::testing::Test {
protected:
    // The work folder is the current folder, so this qix.ini is the one the fresh logger reads;
    // level 4 logs everything.
    void SetUp() override {
        testenv::WriteFile("qix.ini", "[Tembrix]\nLogLevel=4\n");
        VqLog::ReleaseInstance();
    }
    // Releasing here makes the next test's logger read its own folder's settings.
    void TearDown() override { VqLog::ReleaseInstance(); }
    std::string Log() const { return testenv::ReadFile(m_dir.path() / VqLog::kDebugLogName); }

    testenv::ScopedWorkDir m_dir;
};

TEST_F(FrameworkLogging, RequestAndAnswerTextsAreLoggedWithoutSecrets) {
    TestPeer peer;
    // The logged line stops after the user name in creds, so the password and everything after it,
    // including page=p, stay out.
    peer.ParseString("operation=proxy&server=h1&creds=bob:s3cret&page=p");
    peer.ParseString("password=pw-one&alias=al");
    VqLookupTable table;
    // Password keys are masked on every line of the answer, including password2 on a line of its
    // own.
    VqPeerModule::ParseResponse("vqstatus=200&password=pw-two\npassword2=pw-three\n\n", &table);

    const std::string log = Log();
    EXPECT_NE(log.find("ParseString: : operation=proxy&server=h1&creds=bob\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ParseString: : password=****&alias=al\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("VqKxModule::ParseResponse: : vqstatus=200&password=****\npassword2=****\n\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Done ParseString"), std::string::npos);
    // Each secret must be absent from the whole log, not just from the lines checked above.
    for (const char* secret : {"s3cret", "pw-one", "pw-two", "pw-three", "page=p"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
    // The stored values are the real ones.
    EXPECT_STREQ(peer.GetCgiValue("password"), "pw-one");
    EXPECT_STREQ(table.GetValue("password2"), "pw-three");
}

TEST_F(FrameworkLogging, SendFailureLogsTheErrorNumber) {
    platform::sockets::OwnedSocket ours;
    platform::sockets::OwnedSocket theirs;
    ASSERT_TRUE(platform::sockets::Pair(ours, theirs));
    // Shutting down the sending side makes the send fail; SendBuffer returns 0 and logs the error
    // number, EPIPE here.
    platform::sockets::ShutdownSend(ours.Get());
    EXPECT_EQ(VqPeerModule::SendBuffer("data", 4, static_cast<int>(ours.Get())), 0);
    const std::string log = Log();
    EXPECT_NE(log.find("Want to send: 4\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("SendFile SOCKET_ERROR: " + std::to_string(EPIPE) + "\r\n"), std::string::npos) << log;
}

TEST_F(FrameworkLogging, UnloadReleasesTheModulesSettingsAndLog) {
    {
        // The scope ends the host, unloading the module, before the log is read.
        VqModuleHost host;
        ASSERT_TRUE(host.Load(std::string(VQ_TEST_MODULE_DIR) + "/" + platform::DynamicLibrary::PlatformName("VqTestDiagModule.dll"))) << host.Error();
    }
    const std::string log = Log();
    const std::size_t detaching = log.find(": DETACHING\r\n");
    const std::size_t done = log.find(": done release in dllmain\r\n");
    const std::size_t released = log.find(": VqLog::ReleaseInstance\r\n");
    ASSERT_NE(detaching, std::string::npos) << log;
    ASSERT_NE(done, std::string::npos) << log;
    ASSERT_NE(released, std::string::npos) << log;
    // The order in the file must be detach, then the module's release in dllmain, then the
    // logger's own release, which comes last.
    EXPECT_LT(detaching, done);
    EXPECT_LT(done, released);
}

}  // namespace
