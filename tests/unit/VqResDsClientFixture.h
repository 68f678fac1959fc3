/*
 * Provides a gtest fixture for the plug-in. Before loading, it copies the scripted companion under
 * the login and Kx module names and registers both with a device. It then loads the plug-in,
 * starts its listener thread and opens a channel client. TearDown sets the terminate event, joins
 * the thread and checks that every module's use count is back to zero. Subclasses can act before
 * the plug-in loads through BeforeLoad. The helpers send requests with a generous time limit and
 * read back what the companion logged.
 */
#pragma once
// The shared-desktop plug-in loaded as a host loads it, for the tests of its operations.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dsclient/ChannelLayout.h"
#include "dsclient/DsClientExports.h"
#include "platform/DynamicLibrary.h"
#include "platform/ModuleThread.h"
#include "platform/NamedEvent.h"
#include "platform/NamedWindow.h"
#include "platform/SharedObject.h"
#include "runtime/Flavor.h"
#include "runtime/VqDevice.h"
#include "runtime/VqModuleEntry.h"
#include "runtime/VqSettings.h"
#include "runtime/VqUser.h"
#include "tests/unit/TestEnv.h"
#include "tools/kxds/ChannelClient.h"

namespace dsclienttest {

using namespace std::chrono_literals;
using dschannel::MessageRecord;
using testenv::ReadFile;
using testenv::WriteFile;

// Time limit for the waits in these tests, so a missing answer or command fails the test instead
// of stalling it.
inline constexpr auto kGenerous = 10s;
// The built companion library. SetUp copies it under both module names, so one scripted library
// plays both companions.
inline const std::string kCompanion =
    std::string(VQ_TEST_MODULE_DIR) + "/" + platform::DynamicLibrary::PlatformName("VqTestScriptedCompanion.dll");
inline const std::string kLoginModule = platform::DynamicLibrary::PlatformName("VqLoginModule.dll");
inline const std::string kKxModule = platform::DynamicLibrary::PlatformName("VqKxModule.dll");
// Files shared with the companion: tests read its request log and write the answer and user it
// should give.
inline constexpr char kRequestLog[] = "companion-requests.log";
inline constexpr char kAnswerFile[] = "companion-answer.txt";
inline constexpr char kUserFile[] = "companion-user.txt";
inline constexpr char kAnnAnswer[] = "brokerstatus=200&username=ann&fullname=Ann&login=ann&domainip=10.0.0.1\n\n";
inline constexpr char kAlreadyLoggedIn[] = "status=200&info=AlreadyLoggedIn";
inline constexpr char kUnavailable[] = "vqstatus=424&origin=corvane&result=CompanionUnavailable\n\n";
inline constexpr char kHostClass[] = "Corvane";
// The command the host window is expected to receive for a shutdown.
inline constexpr std::uint32_t kCloseCommand = 40001;

// Only newline-terminated lines are returned; text after the last newline is dropped, so a,
// newline, b gives just a.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Commands that reached a window, in order.
class CommandLog {
public:
    // The handler captures this, so the log must outlive the window it is given to.
    platform::NamedWindow::Handler Handler() {
        return [this](std::uint32_t command) {
            std::lock_guard lock(m_lock);
            m_commands.push_back(command);
            m_changed.notify_all();
        };
    }
    // Waits until count commands have arrived or kGenerous has passed, then returns whatever did
    // arrive. A missing command then fails the comparison rather than hanging the test.
    std::vector<std::uint32_t> WaitFor(std::size_t count) {
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, kGenerous, [&] { return m_commands.size() >= count; });
        return m_commands;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::uint32_t> m_commands;
};

class VqResDsClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings, companion files and device modules are all in place before BeforeLoad runs
        // and the plug-in is opened.
        WriteFile("qix.ini", "[Tembrix]\nLogLevel=4\nUserSID=0\n");
        std::filesystem::copy_file(kCompanion, kLoginModule);
        std::filesystem::copy_file(kCompanion, kKxModule);
        m_device.AddModule(kLoginModule, "");
        m_device.AddModule(kKxModule, "");

        BeforeLoad();
        ASSERT_TRUE(m_library.Open(VQ_DSCLIENT_PLUGIN)) << m_library.Error();
        auto load = m_library.Function<LoadListenerFn>(kLoadListenerName);
        m_getUser = m_library.Function<GetUserObjectFn>(kGetUserObjectName);
        ASSERT_TRUE(load && m_getUser);
        // The nonzero result is the listener's thread handle, which TearDown joins.
        m_listener = load(&m_device);
        ASSERT_NE(m_listener, 0u);
        // One listener at a time.
        EXPECT_EQ(load(&m_device), 0u);
        std::string error;
        // Every request in the tests goes through this client, so a failure to open it stops
        // SetUp.
        m_client = kxds::ChannelClient::Open(dschannel::kAppName, &error);
        ASSERT_TRUE(m_client) << error;
    }

    void TearDown() override {
        // Only when a listener started: setting the terminate event ends it, and the join must
        // report 0.
        if (m_listener) {
            auto terminate = platform::NamedEvent::Open(
                dschannel::ObjectName(dschannel::kAppName, dschannel::kMsgTerminateSuffix));
            ASSERT_TRUE(terminate && terminate->Set());
            EXPECT_EQ(platform::modulethread::Join(m_listener), 0);
        }
        m_library.Close();
        // After the library closes, every module's use count must be back to zero, so no companion
        // is left in use.
        for (int i = 0; i < m_device.GetModuleCount(); ++i) {
            EXPECT_EQ(m_device.GetModule(i)->GetUseCount(), 0) << m_device.GetModule(i)->GetFileName();
        }
    }

    virtual void BeforeLoad() {}

    // Every request must be answered within kGenerous; the reply is returned for further checks
    // even when it was not.
    kxds::Reply Send(std::string_view text) {
        kxds::Reply reply = m_client->Send(text, kGenerous);
        EXPECT_EQ(reply.outcome, kxds::Reply::Outcome::Answered) << text;
        return reply;
    }
    void ExpectReply(std::string_view request, int status, std::string_view text) {
        const kxds::Reply reply = Send(request);
        EXPECT_EQ(reply.status, status) << request;
        EXPECT_EQ(reply.text, text) << request;
    }
    std::vector<std::string> CompanionRequests() { return Lines(ReadFile(kRequestLog)); }
    // GetUserObject with nullptr returns the plug-in's own user, which is null until a login
    // succeeds.
    VqUser* PluginUser() { return static_cast<VqUser*>(m_getUser(nullptr)); }

    // Declared first, so the private folder exists before the other members are built and outlives
    // them when they are destroyed.
    testenv::ScopedWorkDir m_dir;
    VqDevice m_device;
    platform::DynamicLibrary m_library;
    GetUserObjectFn m_getUser = nullptr;
    std::uintptr_t m_listener = 0;
    std::optional<kxds::ChannelClient> m_client;
};

}  // namespace dsclienttest
