// Both plug-ins in one host process: each library keeps its own flavour (client version), its own
// network state (the device whose proxy its requests take) and answers on its own.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/UniqueFd.h"
#include "dsclient/ChannelLayout.h"
#include "dsclient/DsClientExports.h"
#include "framework/ModuleExports.h"
#include "platform/NamedEvent.h"
#include "runtime/Flavor.h"
#include "runtime/VqDevice.h"
#include "runtime/tagREQUEST.h"
#include "tests/peer/BrokerPeer.h"
#include "tests/unit/NetworkWorkDir.h"
#include "tests/unit/ScriptedPeer.h"
#include "tools/kxds/SocketRequest.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using namespace std::chrono_literals;

TEST(TwoPlugins, EachLibraryKeepsItsOwnFlavourAndNetworkState) {
    testenv::NetworkWorkDir dir;
    auto broker = peers::Broker::Start();
    ASSERT_TRUE(broker);
    testenv::WriteFile("qix.ini", "[Tembrix]\nLogLevel=4\nNetTimeout=2\nBrokerIP=127.0.0.1\nBrokerPort=" +
                                      std::to_string(broker->Port()) + "\nDiagWebHost=no-such..host\n");
    // The shared-desktop library gets a device without proxy; the diagnostic one, made after the
    // proxy list was written, a device whose proxy refuses everything.
    VqDevice direct;
    ASSERT_EQ(direct.LoadConfiguration(), 0);
    testpeer::ScriptedPeer proxy([](int fd, std::string& received) {
        received = testpeer::ReadUntil(fd, "\n\n");
        testpeer::SendText(fd, "HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    });
    dir.WriteProxyList("127.0.0.1:" + std::to_string(proxy.Port()));
    VqDevice proxied;
    ASSERT_EQ(proxied.LoadConfiguration(), 0);
    ASSERT_TRUE(proxied.IsProxyEnabled());

    void* ds = ::dlopen(VQ_DSCLIENT_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    void* diag = ::dlopen(VQ_DIAGNOSTIC_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(ds && diag) << ::dlerror();
    auto load = reinterpret_cast<LoadListenerFn>(::dlsym(ds, kLoadListenerName));
    auto construct = reinterpret_cast<ConstructVqModuleFn>(::dlsym(diag, kConstructVqModuleName));
    auto destroy = reinterpret_cast<DestroyVqModuleFn>(::dlsym(diag, kDestroyVqModuleName));
    auto method = reinterpret_cast<GetExecuteMethodFn>(::dlsym(diag, kGetExecuteMethodName));
    ASSERT_TRUE(load && construct && destroy && method);
    const std::uintptr_t listener = load(&direct);
    ASSERT_NE(listener, 0u);

    // The diagnostic's web test goes to its device's proxy, which refuses.
    VqPeerModule* module = construct();
    ASSERT_TRUE(module);
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    platform::UniqueFd moduleEnd(ends[0]), browser(ends[1]);
    std::filesystem::create_directories("vclient");
    testenv::WriteFile("vclient/diagoutput.htx", "[%diagtag1%][%value1%]\n");
    auto record = std::make_unique<tagREQUEST>();
    record->m_socket = static_cast<std::uint32_t>(moduleEnd.Get());
    record->m_pDevice = &proxied;
    std::string text = "operation=http";
    (module->*method())(text.data(), record.get());
    moduleEnd.Reset();
    EXPECT_TRUE(testpeer::ReadUntil(browser.Get(), "", 1 << 16).ends_with("&amp;http=403\n"));

    // The shared-desktop library's broker request goes directly, with its own client version.
    auto client = kxds::ChannelClient::Open();
    ASSERT_TRUE(client);
    const auto reply = client->Send("operation=host&port=0\n\n", 10s);
    EXPECT_EQ(reply.outcome, kxds::Reply::Outcome::Answered);
    const auto starts = broker->RequestsFor("SharedDesktopStart");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_NE(starts[0].Header("User-Agent").value_or("").find("/3.8"), std::string::npos)
        << starts[0].Header("User-Agent").value_or("");
    // The proxy saw only the diagnostic's request, with that library's client version.
    EXPECT_EQ(proxy.Received().find("SharedDesktopStart"), std::string::npos);
    EXPECT_NE(proxy.Received().find("/3.6.0"), std::string::npos) << proxy.Received();

    destroy(module);
    auto terminate =
        platform::NamedEvent::Open(dschannel::ObjectName(dschannel::kAppName, dschannel::kMsgTerminateSuffix));
    ASSERT_TRUE(terminate && terminate->Set());
    ASSERT_EQ(::pthread_join(static_cast<pthread_t>(listener), nullptr), 0);
    EXPECT_EQ(::dlclose(diag), 0);
    EXPECT_EQ(::dlclose(ds), 0);
}

}  // namespace
