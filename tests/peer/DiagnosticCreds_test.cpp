// Proxy credentials on the combined page, through a real squid that asks for Basic
// authentication: refused first, then the page's credentials are taken and the web site and the
// broker are reached through it; the password never reaches the log.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/UniqueFd.h"
#include "runtime/Flavor.h"
#include "runtime/VqDevice.h"
#include "tests/peer/DiagnosticHost.h"
#include "tests/peer/Peers.h"
#include "tests/unit/NetworkWorkDir.h"
#include "tests/unit/ScriptedPeer.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

constexpr char kHeader[] = "HTTP/1.0 200 OK\nContent-Type: text/html\r\n\r\n";
// Characters a form must encode: space, "@", ":", "&", "%", "+".
const peers::Credentials kCreds{"alice", "p@ss w:r&d%7+x"};

// As a browser's form sends a value (application/x-www-form-urlencoded).
std::string FormEncode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out.append(hex);
        }
    }
    return out;
}

std::string Base64(const std::string& text) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(text[i]) << 16;
        if (i + 1 < text.size()) v |= static_cast<unsigned char>(text[i + 1]) << 8;
        if (i + 2 < text.size()) v |= static_cast<unsigned char>(text[i + 2]);
        for (std::size_t k = 0; k < 4; ++k)
            out.push_back(i + k <= text.size() ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=');
    }
    return out;
}

class DiagnosticCredsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_broker = peers::Broker::Start();
        ASSERT_TRUE(m_broker);
        m_squid = peers::StartSquid(kCreds);
        ASSERT_TRUE(m_squid);
        // The device sees only this proxy; nothing listens on the secure port.
        m_dir.WriteProxyList("127.0.0.1:" + std::to_string(m_squid->Port()));
        testenv::WriteFile("qix.ini", "[Tembrix]\nLogLevel=4\nNetTimeout=2\nBrokerIP=127.0.0.1\nBrokerPort=" +
                                          std::to_string(m_broker->Port()) +
                                          "\nBrokerSecurePort=" + std::to_string(peers::FreePort()) +
                                          "\nDiagWebHost=127.0.0.1\nDiagWebPort=" + std::to_string(m_broker->Port()) +
                                          "\n");
        std::filesystem::create_directories("vclient");
        testenv::WriteFile("vclient/httpdiagnostic.htx",
                           "[%proxy_creds_status%]|[%http_success%]|[%broker_success%]\n");
        m_device = std::make_unique<VqDevice>();
        ASSERT_EQ(m_device->LoadConfiguration(), 0);
        ASSERT_TRUE(m_device->IsProxyEnabled());

        std::string error;
        m_host = peers::DiagnosticHost::Load(&error);
        ASSERT_TRUE(m_host) << error;
    }
    // The page the browser end receives for one request.
    std::string Page(const std::string& query) {
        std::optional<std::string> answer;
        const std::string page = m_host->Page(query, m_device.get(), &answer);
        EXPECT_FALSE(answer);
        return page;
    }

    testenv::NetworkWorkDir m_dir;
    std::unique_ptr<peers::Broker> m_broker;
    std::unique_ptr<peers::Peer> m_squid;
    std::unique_ptr<VqDevice> m_device;  // the plug-in keeps the first device: one for all runs
    std::unique_ptr<peers::DiagnosticHost> m_host;
};

TEST_F(DiagnosticCredsTest, RefusedFirstThenTheSubmittedCredentialsCarryTheTests) {
    // Asked for, none given: the web test shows squid's refusal.
    const std::string first = Page("operation=conntest");
    ASSERT_TRUE(first.starts_with(kHeader)) << first;
    const std::string refused = first.substr(sizeof kHeader - 1);
    EXPECT_TRUE(refused.starts_with("required but not submitted|HTTP/1.")) << refused;
    EXPECT_NE(refused.find(" 407 "), std::string::npos) << refused;
    EXPECT_TRUE(refused.ends_with("|UnSuccessful\n")) << refused;
    EXPECT_TRUE(m_device->IsProxyCredsNeeded());
    EXPECT_TRUE(m_broker->RequestsFor("CheckConnection").empty());

    // The page's form sends them encoded; through squid both sites answer.
    const std::string userPass = kCreds.user + ":" + kCreds.password;
    EXPECT_EQ(Page("operation=conntest&creds=" + FormEncode(userPass)),
              std::string(kHeader) + "submitted &amp; OK|Successful|Successful\n");
    EXPECT_FALSE(m_device->IsProxyCredsNeeded());
    const auto checks = m_broker->RequestsFor("CheckConnection");
    EXPECT_FALSE(checks.empty());
    if (!checks.empty()) {
        EXPECT_NE(checks.back().Header("Via").value_or("").find("squid"), std::string::npos);
        EXPECT_FALSE(checks.back().Header("Proxy-Authorization"));
    }

    const std::string log = m_dir.Log();
    EXPECT_NE(log.find("Credentials received for proxy"), std::string::npos);
    // Whole or in part, plain or as sent.
    for (const std::string& secret : {kCreds.password, FormEncode(kCreds.password), Base64(userPass),
                                      std::string("ss w:r"), std::string("ss+w%3Ar")})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace
