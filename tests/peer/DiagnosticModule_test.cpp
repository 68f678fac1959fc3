// The diagnostic plug-in as a host drives it: loaded by path, one module object, Execute with a
// request record whose socket is the browser's end; the broker simulator answers as broker and
// as the ordinary web site.
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/ModuleExports.h"
#include "runtime/Flavor.h"
#include "runtime/VqDevice.h"
#include "runtime/tagREQUEST.h"
#include "tests/peer/BrokerPeer.h"
#include "tests/unit/NetworkWorkDir.h"
#include "tests/unit/ScriptedPeer.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

constexpr char kHeader[] = "HTTP/1.0 200 OK\nContent-Type: text/html\r\n\r\n";
constexpr char kDefaultTemplate[] = "[%vqstatus%]|[%diagtag1%][%value1%]|[%diagtag2%]\n";

class DiagnosticModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_broker = peers::Broker::Start();
        ASSERT_TRUE(m_broker);
        Configure(m_broker->Port());
        std::filesystem::create_directories("vclient");
        testenv::WriteFile("vclient/diagoutput.htx", kDefaultTemplate);
        testenv::WriteFile("vclient/mine.htx", "mine:[%diagtag1%]=[%value1%]\n");
        m_library = ::dlopen(VQ_DIAGNOSTIC_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << ::dlerror();
        auto construct = reinterpret_cast<ConstructVqModuleFn>(::dlsym(m_library, kConstructVqModuleName));
        m_destroy = reinterpret_cast<DestroyVqModuleFn>(::dlsym(m_library, kDestroyVqModuleName));
        auto method = reinterpret_cast<GetExecuteMethodFn>(::dlsym(m_library, kGetExecuteMethodName));
        ASSERT_TRUE(construct && m_destroy && method);
        m_module = construct();
        m_execute = method();
        ASSERT_TRUE(m_module);
    }
    void TearDown() override {
        if (m_module) m_destroy(m_module);
        if (m_library) {
            EXPECT_EQ(::dlclose(m_library), 0);
        }
    }
    void Configure(int webPort) {
        testenv::WriteFile("qix.ini", "[Tembrix]\nLogLevel=4\nNetTimeout=2\nBrokerIP=127.0.0.1\nBrokerPort=" +
                                          std::to_string(m_broker->Port()) + "\nDiagWebHost=127.0.0.1\nDiagWebPort=" +
                                          std::to_string(webPort) + "\n");
        m_device = std::make_unique<VqDevice>();
        ASSERT_EQ(m_device->LoadConfiguration(), 0);
    }
    // What the browser received for one request.
    std::string Page(const std::string& query) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return "socketpair failed";
        platform::UniqueFd module(ends[0]), browser(ends[1]);
        auto request = std::make_unique<tagREQUEST>();
        request->m_socket = static_cast<std::uint32_t>(module.Get());
        request->m_pDevice = m_device.get();
        std::string text = query;
        char* answer = (m_module->*m_execute)(text.data(), request.get());
        EXPECT_EQ(answer, nullptr);
        module.Reset();
        return testpeer::ReadUntil(browser.Get(), "", 1 << 20);
    }
    std::string Log() { return testenv::ReadFile("VqDebug.log"); }

    testenv::NetworkWorkDir m_dir;
    std::unique_ptr<peers::Broker> m_broker;
    std::unique_ptr<VqDevice> m_device;
    void* m_library = nullptr;
    VqPeerModule* m_module = nullptr;
    DestroyVqModuleFn m_destroy = nullptr;
    VqExecuteMethod m_execute = nullptr;
};

TEST_F(DiagnosticModuleTest, OperationListsRenderTheFirstResult) {
    struct Case {
        const char* query;
        std::string page;  // without the header; empty: nothing at all was sent
    };
    const std::string header = kHeader;
    const Case cases[] = {
        {"operation=http", "200|&http=200|\n"},
        {"operation=brkhttp,http", "200|&brkhttp=200|\n"},
        {"operation=,,http,,", "200|&http=200|\n"},
        {"operation=HTTP", ""},
        {"operation=frobnicate", ""},
        {"operation=x,x,x,x,x,x,x,x,x,x,x,x,http", ""},
        {"operation=http&template=mine.htx", "mine:http=\n"},
        {"operation=http&template=../qix.ini", "200|&http=200|\n"},
        {"operation=http&template=none.htx", ""},
    };
    for (const Case& c : cases) {
        const std::string page = Page(c.query);
        EXPECT_EQ(page, c.page.empty() ? "" : header + c.page) << c.query;
    }
    const std::string log = Log();
    EXPECT_NE(log.find("==========>error: VqDiagnosticModule: MAX_OPS exceeded!."), std::string::npos);
    EXPECT_NE(log.find("VqDiagnosticModule: invalid operation: : HTTP"), std::string::npos) << log;
}

TEST_F(DiagnosticModuleTest, UnreachableSiteGivesMinusOne) {
    Configure(peers::FreePort());
    EXPECT_EQ(Page("operation=http"), std::string(kHeader) + "200|&http=-1|\n");
}

TEST_F(DiagnosticModuleTest, ProxyRefusalGivesItsStatusCode) {
    testpeer::ScriptedPeer proxy([](int fd, std::string& received) {
        received = testpeer::ReadUntil(fd, "\n\n");
        testpeer::SendText(fd, "HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    });
    m_dir.WriteProxyList("127.0.0.1:" + std::to_string(proxy.Port()));
    Configure(peers::FreePort());
    EXPECT_EQ(Page("operation=http&server=no-such..host"), std::string(kHeader) + "200|&http=403|\n");
}

}  // namespace
