#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "runtime/Flavor.h"
#include "runtime/VqDevice.h"
#include "runtime/VqLog.h"
#include "runtime/VqSettings.h"
#include "tests/unit/NetworkWorkDir.h"
#include "TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using testenv::ScopedEnv;
using testenv::WriteFile;

class DeviceProxyTest : public ::testing::Test {
protected:
    DeviceProxyTest() {
        WriteFile(m_dir.path() / "qix.ini", "[Tembrix]\nLogLevel=4\nBrokerIP=10.1.2.3\n");
        VqLog::ReleaseInstance();
    }
    void Registry(const std::string& values) { m_dir.WriteInternetSettings(values); }
    std::string Log() { return m_dir.Log(); }

    testenv::NetworkWorkDir m_dir;
};

struct Route {
    const char* registry;
    bool enabled;
    bool socks;
    const char* httpHost;
    int httpPort;
    const char* httpsHost;
    int httpsPort;
};

TEST_F(DeviceProxyTest, RegistryListChoosesTheRoute) {
    const Route cases[] = {
        {"ProxyEnable=dword:00000000\nProxyServer=proxy:8080\n", false, false, "", 0, "", 0},
        {"ProxyServer=proxy:8080\n", false, false, "", 0, "", 0},
        {"ProxyEnable=dword:00000001\nProxyServer=proxy:8080\n", true, false, "proxy", 8080, "proxy", 8080},
        {"ProxyEnable=dword:00000001\nProxyServer=http=a:80;https=b:443\n", true, false, "a", 80, "b", 443},
        {"ProxyEnable=dword:00000001\nProxyServer=socks=s:1080;http=a:80\n", true, true, "s", 1080, "s", 1080},
        {"ProxyEnable=dword:00000001\nProxyServer=https=b:443;http=a:80\n", true, false, "b", 443, "b", 443},
        {"ProxyEnable=dword:00000001\nProxyServer=http=a:80;ftp=f:21\n", true, false, "a", 80, "", 0},
        {"ProxyEnable=dword:00000001\nProxyServer=ftp=f:21\n", false, false, "", 0, "", 0},
        {"ProxyEnable=dword:00000001\n", false, false, "", 0, "", 0},
        {"ProxyEnable=dword:00000001\nProxyServer=http://ann:s3cret@a:80\n", true, false, nullptr, 80, nullptr, 80},
    };
    for (const Route& c : cases) {
        Registry(c.registry);
        VqDevice device;
        EXPECT_EQ(device.IsProxyEnabled(), c.enabled) << c.registry;
        EXPECT_EQ(device.IsSocksProxy(), c.socks) << c.registry;
        if (c.httpHost) {
            EXPECT_STREQ(device.GetHttpProxyHost(), c.httpHost) << c.registry;
            EXPECT_EQ(device.GetHttpProxyPort(), c.httpPort) << c.registry;
            EXPECT_STREQ(device.GetHttpsProxyHost(), c.httpsHost) << c.registry;
            EXPECT_EQ(device.GetHttpsProxyPort(), c.httpsPort) << c.registry;
        }
        EXPECT_STREQ(device.GetBrokerIP(), "10.1.2.3");
    }
    const std::string log = Log();
    EXPECT_NE(log.find("VqDevice::InitProxyVars(): ProxyEnabled but ParseProxySetting returns err; : ftp=f:21"),
              std::string::npos);
    EXPECT_NE(log.find("Internet Explorer proxy not enabled."), std::string::npos);
    EXPECT_NE(log.find("Internet Explorer Proxy is enabled!  ProxyServer=: http=a:80;https=b:443"), std::string::npos);
    // A password typed into the list never reaches the log.
    EXPECT_NE(log.find("ProxyServer=: http://****@a:80"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

TEST_F(DeviceProxyTest, ParseProxySettingResults) {
    struct Case {
        const char* list;
        const char* scheme;
        int result;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"proxy:8080", "socks", 0, "proxy", 8080},
        {"proxy", "http", 0, "proxy", 0},
        {"proxy:80x", "http", 0, "proxy", 80},
        {"http=a:80;https=b:443", "https", 1, "b", 443},
        {"https=b:443;http=a:80", "http", 1, "b", 443},
        {"ftp=f:21;socks=s:1080", "socks", 1, "s", 1080},
        {"ftp=f:21", "http", -2, "", 0},
        {"http=a", "http", 1, "a", 0},
        {"http=a:99999999999999", "http", 1, "a", 999999999},
    };
    for (const Case& c : cases) {
        Registry(std::string("ProxyEnable=dword:1\nProxyServer=") + c.list + "\n");
        VqDevice device;
        char host[128] = "junk";
        int port = -7;
        EXPECT_EQ(device.ParseProxySetting(c.scheme, host, &port), c.result) << c.list;
        EXPECT_STREQ(host, c.host) << c.list;
        if (c.result >= 0) {
            EXPECT_EQ(port, c.port) << c.list;
        }
    }
    // A host that does not fit the 128-byte field is no entry at all, never a cut name.
    Registry("ProxyEnable=dword:1\nProxyServer=http=" + std::string(128, 'h') + ":80\n");
    VqDevice device;
    char host[128] = {};
    int port = 0;
    EXPECT_EQ(device.ParseProxySetting("http", host, &port), -2);
    EXPECT_FALSE(device.IsProxyEnabled());

    Registry("ProxyEnable=dword:0\n");
    VqDevice off;
    port = 5;
    EXPECT_EQ(off.ParseProxySetting("http", host, &port), -1);
    EXPECT_EQ(port, 0);
}

TEST_F(DeviceProxyTest, EnvironmentWhenTheRegistryKeyIsAbsent) {
    ScopedEnv http("http_proxy", "http://alice:s3cret@127.0.0.1:3128/");
    ScopedEnv all("ALL_PROXY", "socks5://127.0.0.1:1081");
    {
        VqDevice device;
        EXPECT_TRUE(device.IsProxyEnabled());
        EXPECT_TRUE(device.IsSocksProxy());
        EXPECT_STREQ(device.GetProxyServer(), "http=127.0.0.1:3128;socks=127.0.0.1:1081");
        EXPECT_EQ(device.GetHttpProxyPort(), 1081);
        EXPECT_EQ(device.GetProxyUserPass(), nullptr);  // the SOCKS URL carries none
    }
    ScopedEnv noSocks("ALL_PROXY", "");
    {
        VqDevice device;
        EXPECT_FALSE(device.IsSocksProxy());
        EXPECT_STREQ(device.GetHttpProxyHost(), "127.0.0.1");
        EXPECT_EQ(device.GetHttpProxyPort(), 3128);
        EXPECT_STREQ(device.GetHttpsProxyHost(), "");
        ASSERT_NE(device.GetProxyUserPass(), nullptr);
        EXPECT_STREQ(device.GetProxyUserPass(), "alice:s3cret");
        EXPECT_STREQ(device.GetProxyAuth(), "YWxpY2U6czNjcmV0");
    }
    // The registry key, when present, decides even with the variables set.
    Registry("ProxyEnable=dword:0\n");
    VqDevice device;
    EXPECT_FALSE(device.IsProxyEnabled());
    EXPECT_EQ(device.GetProxyUserPass(), nullptr);

    const std::string log = Log();
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_EQ(log.find("YWxpY2U6czNjcmV0"), std::string::npos);
    EXPECT_NE(log.find("Could not get registry setting for Internet Explorer Proxy"), std::string::npos);
}

TEST_F(DeviceProxyTest, CredentialsStoredTypedAndInBase64) {
    VqDevice device;
    device.SetProxyCredentials("");
    EXPECT_EQ(device.GetProxyUserPass(), nullptr);
    EXPECT_EQ(device.GetProxyAuth(), nullptr);

    device.SetProxyCredentials("u:p");
    EXPECT_STREQ(device.GetProxyUserPass(), "u:p");
    EXPECT_STREQ(device.GetProxyAuth(), "dTpw");

    const std::string longest = "user:" + std::string(88, 'p');  // 93 characters, 124 in Base64
    device.SetProxyCredentials(longest.c_str());
    EXPECT_STREQ(device.GetProxyUserPass(), longest.c_str());
    EXPECT_EQ(std::string(device.GetProxyAuth()).size(), 124u);

    // Longer ones would not fit with their terminator: the previous credentials stay.
    const std::string tooLong = "user:" + std::string(89, 'q');
    device.SetProxyCredentials(tooLong.c_str());
    EXPECT_STREQ(device.GetProxyUserPass(), longest.c_str());
    device.SetProxyCredentials(std::string(300, 'x').c_str());
    EXPECT_STREQ(device.GetProxyUserPass(), longest.c_str());
    EXPECT_EQ(Log().find("pppp"), std::string::npos);
}

}  // namespace
