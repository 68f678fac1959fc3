// The broker simulator's user-session pages (Login, Logout, Register, RegisterApp), asked with
// plain HTTP requests, and what it records of the passwords they carry.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"
#include "runtime/Flavor.h"
#include "tests/peer/Peers.h"

// Drives the broker simulator's Login, Logout, Register and RegisterApp pages over raw loopback
// sockets and compares each answer body with the text that Answer builds. The fixture gives the
// broker one user on the command line and two in a users file, and the Login cases show cy
// numbered SID-000001, then ann and bob from the file. Later tests check that racing registrations
// of one name admit exactly one, that password values are masked as **** in every record and log,
// and that bad user setups make the broker exit with 1 without printing the passwords.
VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using peers::Broker;

// Each poll waits this long for more bytes, so a silent broker yields "(no answer)" instead of a
// hung test.
constexpr int kReadLimitMs = 10'000;

// The body of the answer to "GET <target>", or "(no answer)".
std::string Get(int port, const std::string& target) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The head ends with bare LF lines; the broker still answers, and the masking test compares
    // its saved head with exactly these bytes.
    const std::string request = "GET " + target + " HTTP/1.0\n\n";
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return "(no answer)";
    std::string all;
    char buf[4096];
    // Reading ends only when recv returns 0 or less, that is when the broker closes or fails; a
    // poll that times out or errors throws away whatever had arrived.
    for (;;) {
        pollfd p{fd.Get(), POLLIN, 0};
        if (::poll(&p, 1, kReadLimitMs) != 1) return "(no answer)";
        const ssize_t n = ::recv(fd.Get(), buf, sizeof buf, 0);
        if (n <= 0) break;
        all.append(buf, static_cast<std::size_t>(n));
    }
    const auto body = all.find("\r\n\r\n");
    return body == std::string::npos ? "(no answer)" : all.substr(body + 4);
}

std::string Answer(const char* status, const char* message, const std::string& details) {
    return std::string("StatusCode=") + status + "\r\nMessage=" + message + "\r\nVersion=1\r\nDetails=" + details +
           "\r\n";
}

class BrokerSessionsTest : public ::testing::Test {
protected:
    // The users file mixes a comment, a blank line, spaces around ann's entry and a CRLF ending;
    // Login answering fullname "Ann Lee" shows all of that is stripped, and bob, with no fullname
    // field, comes back as fullname bob.
    void SetUp() override {
        ASSERT_TRUE(m_files.Valid());
        peers::WriteText(m_files.Path() / "users", "# test users\n\n  ann:ann-Pw1:Ann Lee  \r\nbob:bob%Pw2\n");
        m_broker = Broker::Start(peers::BrokerSetup().Extra(
            {"--user", "cy:cy+Pw3:Cy", "--users", (m_files.Path() / "users").string()}));
        ASSERT_TRUE(m_broker);
    }
    std::string Page(const std::string& pageAndQuery) { return Get(m_broker->Port(), "/pyrn/" + pageAndQuery); }

    peers::TempDir m_files{"vqusers-"};
    std::unique_ptr<Broker> m_broker;
};

TEST_F(BrokerSessionsTest, LoginChecksTheUsersItWasGiven) {
    struct Case {
        std::string query;
        std::string answer;
    };
    // Passwords compare exactly after decoding: "cy+Pw3" sent raw does not match cy's '+' and must
    // be sent as %2B, a case change fails, a missing password or unknown user gives 401, and a
    // missing username gives 400.
    const Case cases[] = {
        {"username=ann&password=ann-Pw1",
         Answer("200", "OK",
                "username=ann&fullname=Ann Lee&login=ann&domainip=127.0.0.1&userUID=UID-000002&userSID=SID-000002")},
        // Query values are URL-decoded: "%25" is "%", "%2B" is "+".
        {"username=bob&password=bob%25Pw2&appSID=7",
         Answer("200", "OK",
                "username=bob&fullname=bob&login=bob&domainip=127.0.0.1&userUID=UID-000003&userSID=SID-000003")},
        {"username=cy&password=cy%2BPw3",
         Answer("200", "OK", "username=cy&fullname=Cy&login=cy&domainip=127.0.0.1&userUID=UID-000001&userSID=SID-000001")},
        {"username=cy&password=cy+Pw3", Answer("401", "Unauthorized", "")},
        {"username=ann&password=ann-pw1", Answer("401", "Unauthorized", "")},
        {"username=ann", Answer("401", "Unauthorized", "")},
        {"username=zoe&password=ann-Pw1", Answer("401", "Unauthorized", "")},
        {"password=ann-Pw1", Answer("400", "Bad Request", "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(Page("Login.jsp?" + c.query), c.answer);
    }
    // Logout names the user of the given userSID, here ann; without one it still answers 200 with
    // empty details.
    EXPECT_EQ(Page("Logout.jsp?userSID=SID-000002&appSID=7"), Answer("200", "OK", "username=ann"));
    EXPECT_EQ(Page("Logout.jsp?appSID=7"), Answer("200", "OK", ""));
}

TEST_F(BrokerSessionsTest, RegisterAddsUsersWhoCanLogInAndRegisterApplications) {
    // The echoed fullname is decoded and then re-encoded only for '&' and '=', which would break
    // the key=value details; the space and '@' come back plain, and dee takes the next number,
    // 000004.
    EXPECT_EQ(Page("Register.jsp?username=dee&password=dee-Pw4&fullname=Dee%20%26%20Co%3D1&email=d%40x.org"),
              Answer("200", "OK",
                     "username=dee&alias=dee&fullname=Dee %26 Co%3D1&email=d@x.org&loginstatus=1&userUID=UID-000004&"
                     "userSID=SID-000004"));
    EXPECT_EQ(Page("Login.jsp?username=dee&password=dee-Pw4"),
              Answer("200", "OK",
                     "username=dee&fullname=Dee %26 Co%3D1&login=dee&domainip=127.0.0.1&userUID=UID-000004&"
                     "userSID=SID-000004"));
    // A taken name is 409 whether it came from Register or the users file; an empty password or
    // '&' in the name is 400; RegisterApp needs a known user (404) and an appname (400).
    const std::pair<std::string, std::string> refused[] = {
        {"Register.jsp?username=dee&password=other", Answer("409", "Conflict", "")},
        {"Register.jsp?username=ann&password=other", Answer("409", "Conflict", "")},
        {"Register.jsp?username=eve&password=", Answer("400", "Bad Request", "")},
        {"Register.jsp?username=e%26ve&password=x", Answer("400", "Bad Request", "")},
        {"Register.jsp?password=x", Answer("400", "Bad Request", "")},
        {"RegisterApp.jsp?username=zoe&appname=kx", Answer("404", "Not Found", "")},
        {"RegisterApp.jsp?username=dee", Answer("400", "Bad Request", "")},
    };
    for (const auto& [target, answer] : refused) {
        SCOPED_TRACE(target);
        EXPECT_EQ(Page(target), answer);
    }
    EXPECT_EQ(Page("RegisterApp.jsp?username=dee&appname=kx"), Answer("200", "OK", "username=dee&appname=kx"));
}

// Eight threads register one name at once with different passwords; one 200 and seven 409 show the
// check and the add act as one step here, and a thread with no answer counts in neither total.
TEST_F(BrokerSessionsTest, OneOfManyRacingRegistrationsWins) {
    constexpr int kClients = 8;
    std::atomic<int> added{0};
    std::atomic<int> taken{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            const std::string body = Page("Register.jsp?username=fay&password=p" + std::to_string(i));
            if (body.starts_with("StatusCode=200")) ++added;
            if (body.starts_with("StatusCode=409")) ++taken;
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(added.load(), 1);
    EXPECT_EQ(taken.load(), kClients - 1);
}

// Masking follows key names that begin with password in any case: PassWord and PASSWORD2 are
// masked, oldpassword is kept, an empty value still becomes ****, the fragment stays and an
// absolute-form target is masked too.
TEST_F(BrokerSessionsTest, PasswordsAreMaskedInEverythingItRecords) {
    Page("Login.jsp?username=ann&password=ann-Pw1&client=x");
    Page("Register.jsp?PassWord=gil-Pw5&username=gil&PASSWORD2=gil-Pw5#frag");
    Get(m_broker->Port(), "http://127.0.0.1:" + std::to_string(m_broker->Port()) +
                              "/pyrn/Login.jsp?username=bob&password=bob%25Pw2");
    Page("Other.jsp?oldpassword=kept&password=");
    // The indexes below assume Requests lists the four in the order they were sent.
    ASSERT_TRUE(m_broker->WaitForRequests(4));
    const auto all = m_broker->Requests();
    EXPECT_EQ(all[0].query, "username=ann&password=****&client=x");
    EXPECT_EQ(all[0].line, "GET /pyrn/Login.jsp?username=ann&password=****&client=x HTTP/1.0");
    EXPECT_EQ(all[1].query, "PassWord=****&username=gil&PASSWORD2=****#frag");
    EXPECT_EQ(all[2].target,
              "http://127.0.0.1:" + std::to_string(m_broker->Port()) + "/pyrn/Login.jsp?username=bob&password=****");
    EXPECT_EQ(all[3].query, "oldpassword=kept&password=****");
    EXPECT_EQ(m_broker->Head(all[0].number), "GET /pyrn/Login.jsp?username=ann&password=****&client=x HTTP/1.0\n\n");

    // Gathers the request log, the broker's own log and every saved head; no secret may appear,
    // decoded or in its %25 form.
    std::string recorded = peers::ReadText(m_broker->Dir() / "requests.log") + peers::ReadText(m_broker->LogPath());
    for (const auto& r : all) recorded += m_broker->Head(r.number);
    for (const char* secret : {"ann-Pw1", "gil-Pw5", "bob%25Pw2", "bob%Pw2"}) EXPECT_EQ(recorded.find(secret), std::string::npos) << secret;
}

// Each setup is broken in one way: a line without a colon, a missing file, a repeated user, a
// space in a name, an empty password; the broker must exit with 1 and explain under its prefix.
TEST(BrokerSessionUsers, BadOrRepeatedUsersStopTheStartWithoutShowingPasswords) {
    peers::TempDir files("vqusers-");
    ASSERT_TRUE(files.Valid());
    peers::WriteText(files.Path() / "bad", "ann:first-Pw\nno colon here\n");
    const std::vector<std::vector<std::string>> setups = {
        {"--users", (files.Path() / "bad").string()},
        {"--users", (files.Path() / "missing").string()},
        {"--user", "ann:first-Pw", "--user", "ann:second-Pw"},
        {"--user", "bad name:first-Pw"},
        {"--user", "nopassword:"},
    };
    const auto log = files.Path() / "broker.log";
    for (const auto& args : setups) {
        SCOPED_TRACE(args.back());
        std::vector<std::string> argv{VQ_PYRN_BROKER, "--port", "0", "--dir", files.Path().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(peers::RunCommand(argv, log), 1);
        const std::string told = peers::ReadText(log);
        EXPECT_NE(told.find("pyrn-broker: "), std::string::npos) << told;
        // The passwords themselves, not a part of them that a random folder name may hold.
        for (const char* password : {"first-Pw", "second-Pw"}) EXPECT_EQ(told.find(password), std::string::npos) << told;
    }
}

}  // namespace
