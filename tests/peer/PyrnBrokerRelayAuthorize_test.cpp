// The broker simulator's RelayAuthorize page: the relay asks it, with a form, whether to take
// a host or join line. Only the user who started a desktop may host it, with their password;
// only a viewer the broker lately told the desktop's sid may join it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runtime/Flavor.h"
#include "tests/peer/Peers.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

namespace fs = std::filesystem;
using peers::Broker;

// SID-000001 to SID-000004 in this order; dee's password needs encoding in a form.
const std::vector<std::string> kUsers = {
    "--user", "ann:ann-Pw1", "--user", "bob:bob-Pw2", "--user", "cy:cy-Pw3", "--user", "dee:p&ss+w%rd",
};
constexpr char kDeeTok[] = "p%26ss%2Bw%25rd";
constexpr char kFormType[] = "application/x-www-form-urlencoded";
const std::string kAdmitted = "StatusCode=200\r\nMessage=OK\r\nVersion=1\r\nDetails=\r\n";
const std::string kRefused = "StatusCode=403\r\nMessage=Forbidden\r\nVersion=1\r\nDetails=\r\n";

std::string Post(const Broker& broker, const std::string& form, const std::string& type = kFormType) {
    return broker.Exchange("POST /pyrn/RelayAuthorize.jsp HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
                           "\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form);
}

// The broker body of an HTTP 200 answer; the whole answer otherwise.
std::string BodyOf200(const std::string& answer) {
    const auto end = answer.find("\r\n\r\n");
    if (!answer.starts_with("HTTP/1.1 200 ") || end == std::string::npos) return answer;
    return answer.substr(end + 4);
}

// Every file under dir that holds text.
std::vector<std::string> FilesHolding(const fs::path& dir, const std::string& text) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && peers::ReadText(entry.path()).find(text) != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

class RelayAuthorize : public ::testing::Test {
protected:
    void SetUp() override {
        m_broker = Broker::Start(peers::BrokerSetup().Extra(kUsers));
        ASSERT_TRUE(m_broker);
        m_ann = peers::SidOf(m_broker->PageBody("SharedDesktopStart.jsp?userSID=SID-000001&shareddesktopname=A&port=0"));
        m_bob = peers::SidOf(m_broker->PageBody("SharedDesktopStart.jsp?userSID=SID-000002&shareddesktopname=B&port=0"));
        m_dee = peers::SidOf(m_broker->PageBody("SharedDesktopStart.jsp?userSID=SID-000004&shareddesktopname=D&port=0"));
        ASSERT_FALSE(m_ann.empty() || m_bob.empty() || m_dee.empty());
        // bob is told where ann's desktop is; so is a userSID the broker does not know.
        for (const char* asker : {"SID-000002", "SID-000099"})
            ASSERT_EQ(peers::SidOf(m_broker->PageBody(std::string("SharedDesktopHostRequest.jsp?userSID=") + asker +
                                               "&alias=ann")),
                      m_ann);
    }

    // A sid that none of the three desktops has.
    std::string UnknownSid() const {
        for (std::uint64_t n = 1;; ++n) {
            const std::string s = std::to_string(n);
            if (s != m_ann && s != m_bob && s != m_dee) return s;
        }
    }

    std::unique_ptr<Broker> m_broker;
    std::string m_ann, m_bob, m_dee;
};

TEST_F(RelayAuthorize, AdmitsTheHostWithItsPasswordAndViewersWithAFreshGrant) {
    struct Case {
        std::string what;
        std::string form;
        bool admitted;
    };
    const Case cases[] = {
        {"host: owner and password", "operation=host&shareddesktopSID=" + m_ann + "&userSID=SID-000001&tok=ann-Pw1",
         true},
        {"host: encoded password", "operation=host&shareddesktopSID=" + m_dee + "&userSID=SID-000004&tok=" + kDeeTok,
         true},
        {"host: wrong password", "operation=host&shareddesktopSID=" + m_ann + "&userSID=SID-000001&tok=bob-Pw2", false},
        {"host: no password", "operation=host&shareddesktopSID=" + m_ann + "&userSID=SID-000001", false},
        {"host: another user", "operation=host&shareddesktopSID=" + m_ann + "&userSID=SID-000002&tok=bob-Pw2", false},
        {"host: unknown sid", "operation=host&shareddesktopSID=" + UnknownSid() + "&userSID=SID-000001&tok=ann-Pw1",
         false},
        {"join: granted", "operation=join&shareddesktopSID=" + m_ann + "&userSID=SID-000002", true},
        {"join: not granted", "operation=join&shareddesktopSID=" + m_ann + "&userSID=SID-000003", false},
        {"join: granted another desktop", "operation=join&shareddesktopSID=" + m_dee + "&userSID=SID-000002", false},
        {"join: unknown user's grant", "operation=join&shareddesktopSID=" + m_ann + "&userSID=SID-000099", false},
        {"join: unknown sid", "operation=join&shareddesktopSID=" + UnknownSid() + "&userSID=SID-000002", false},
        {"other operation", "operation=connect&shareddesktopSID=" + m_ann + "&userSID=SID-000001&tok=ann-Pw1", false},
        {"bad sid", "operation=join&shareddesktopSID=" + m_ann + "x&userSID=SID-000002", false},
        {"empty form", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(BodyOf200(Post(*m_broker, c.form)), c.admitted ? kAdmitted : kRefused);
    }
    // Not a form, or not a POST: refused alike, even with the right values.
    const std::string host = "operation=host&shareddesktopSID=" + m_ann + "&userSID=SID-000001&tok=ann-Pw1";
    EXPECT_EQ(BodyOf200(Post(*m_broker, host, "text/plain")), kRefused);
    EXPECT_EQ(m_broker->PageBody("RelayAuthorize.jsp?" + host), kRefused);
    EXPECT_EQ(BodyOf200(Post(*m_broker, "operation=join&shareddesktopSID=" + m_ann + "&userSID=SID-000002&pad=" +
                                            std::string(4096, 'x'))),
              kRefused);

    const std::string log = peers::ReadText(m_broker->Dir() / "sharing.log");
    EXPECT_NE(log.find("relayhost alias=ann sid=" + m_ann + " name=A\n"), std::string::npos) << log;
    EXPECT_NE(log.find("relayjoin alias=ann sid=" + m_ann + " name=A\n"), std::string::npos) << log;
}

TEST_F(RelayAuthorize, KeepsNoPasswordAnywhereInItsFolder) {
    const std::string host = "operation=host&shareddesktopSID=" + m_ann + "&userSID=SID-000001&tok=ann-Pw1";
    ASSERT_EQ(BodyOf200(Post(*m_broker, host)), kAdmitted);
    ASSERT_EQ(BodyOf200(Post(*m_broker, "operation=host&shareddesktopSID=" + m_dee + "&userSID=SID-000004&tok=" +
                                            kDeeTok)),
              kAdmitted);
    ASSERT_EQ(m_broker->PageBody("RelayAuthorize.jsp?" + host), kRefused);

    // The POSTs are recorded by their size only, and have no upload.
    const auto posts = m_broker->RequestsFor("RelayAuthorize");
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0].bodyBytes, static_cast<long long>(host.size()));
    EXPECT_TRUE(posts[0].bodyComplete);
    for (const auto& r : posts) EXPECT_FALSE(fs::exists(m_broker->BodyPath(r.number))) << r.number;
    // A tok sent in the query is masked like a password.
    EXPECT_NE(posts[2].query.find("&tok=****"), std::string::npos) << posts[2].query;
    for (const char* secret : {"ann-Pw1", kDeeTok, "p&ss+w%rd"})
        EXPECT_EQ(FilesHolding(m_broker->Dir(), secret), std::vector<std::string>()) << secret;
}

TEST(RelayAuthorizeGrant, ExpiresAfterItsWindow) {
    // A window of no time: every grant is stale as soon as it is given.
    auto broker = Broker::Start(peers::BrokerSetup().Extra(kUsers).Extra({"--grant-seconds", "0"}));
    ASSERT_TRUE(broker);
    const std::string sid =
        peers::SidOf(broker->PageBody("SharedDesktopStart.jsp?userSID=SID-000001&shareddesktopname=A&port=0"));
    ASSERT_EQ(peers::SidOf(broker->PageBody("SharedDesktopHostRequest.jsp?userSID=SID-000002&alias=ann")), sid);
    EXPECT_EQ(BodyOf200(Post(*broker, "operation=join&shareddesktopSID=" + sid + "&userSID=SID-000002")), kRefused);
    // The host needs no grant.
    EXPECT_EQ(BodyOf200(Post(*broker, "operation=host&shareddesktopSID=" + sid + "&userSID=SID-000001&tok=ann-Pw1")),
              kAdmitted);
}

}  // namespace
