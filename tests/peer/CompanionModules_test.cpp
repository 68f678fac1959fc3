// The companion modules VqLoginModule and VqKxModule, loaded as a host loads them and run
// against the broker simulator: login, logout, registration, the user they hand over, a broker
// that is down or never answers, and what the logs keep of passwords.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dsclient/DsClientExports.h"
#include "framework/VqModuleHost.h"
#include "runtime/tagREQUEST.h"
#include "platform/UniqueFd.h"
#include "runtime/Flavor.h"
#include "runtime/VqDevice.h"
#include "runtime/VqUser.h"
#include "tests/peer/Peers.h"
#include "tests/unit/NetworkWorkDir.h"
#include "tests/unit/TestEnv.h"

// Loads the login and kx companion libraries through VqModuleHost, as the plug-in does, and runs
// text requests against a broker simulator. SetUp starts that simulator with a users file and one
// extra user. Configure writes qix.ini with the broker ports, loads it into a new VqDevice and
// points a fresh tagREQUEST at that device, and every Run passes that request. Answers come back
// as key=value text, which Split turns into a map. UserObject reads the VqUser a module hands over
// through its exported getter. The tests check the answer keys, which pages the simulator saw and
// over which transport, and what reached the logs.
VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

#ifndef VQ_LOGIN_MODULE
#error "VQ_LOGIN_MODULE must name VqLoginModule.so"
#endif
#ifndef VQ_KX_MODULE
#error "VQ_KX_MODULE must name VqKxModule.so"
#endif

namespace {

// Letters and digits, so that the encoded forms hold them too; "+" and "%" must reach the
// broker unchanged.
constexpr char kAnnSecret[] = "AnnPw7";
// The login test sends "+" and "%" as %2B and %25, and the users file holds them decoded, so a 200
// shows they were decoded exactly once.
constexpr char kAnnPassword[] = "AnnPw7+1%";
constexpr char kBobPassword[] = "bobSecret77";
constexpr char kNewPassword[] = "newSecret99";

using Answer = std::map<std::string, std::string>;

// A companion answer split as the plug-in splits it: at "&" and line feeds.
Answer Split(const std::string& text) {
    // A later duplicate key overwrites an earlier one.
    Answer out;
    std::size_t start = 0;
    while (start < text.size()) {
        // find_first_of gives npos after the last separator; min clamps it to the size, so the
        // last pair is still taken and the loop ends. Example: "a=1&b\n\n" gives a="1" and b="",
        // and the empty piece between the two line feeds is skipped.
        const std::size_t end = std::min(text.find_first_of("&\n", start), text.size());
        const std::string pair = text.substr(start, end - start);
        if (!pair.empty()) {
            const std::size_t eq = pair.find('=');
            // A pair without "=" maps its whole text to an empty value.
            out[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
        }
        start = end + 1;
    }
    return out;
}

// A bound socket that is not listening: connects to its port are refused.
struct ClosedPort {
    platform::UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    int port = -1;
    // Binding to port 0 lets the kernel choose a port, which getsockname reads back. If bind or
    // listen fails, port stays -1, which the tests catch with ASSERT_GT. With listening true, the
    // kernel completes connections into the backlog though nothing accepts them, so clients
    // connect and then wait.
    explicit ClosedPort(bool listening) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        if (listening && ::listen(fd.Get(), 4) != 0) return;
        if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&a), &len) == 0) port = ntohs(a.sin_port);
    }
};

class CompanionModulesTest : public ::testing::Test {
protected:
    // The users file holds a comment line, a blank line, then one user with a full name; the
    // broker gets bob through --user. This order sets the UID and SID numbers: 000001 for bob,
    // 000002 for ann and 000003 for the user registered later.
    void SetUp() override {
        m_work.emplace();
        testenv::WriteFile(m_work->path() / "users", "# name:password:full name\n\nann:" + std::string(kAnnPassword) +
                                                         ":Ann Lee\n");
        m_broker = peers::Broker::Start(peers::BrokerSetup().Extra(
            {"--users", (m_work->path() / "users").string(), "--user", std::string("bob:") + kBobPassword}));
        // A broker that fails to start ends the test before its body runs, as any fatal failure in
        // SetUp does.
        ASSERT_TRUE(m_broker);
        Configure(m_broker->Port());
    }
    // The request goes first because it holds a raw pointer to the device, and the broker goes
    // before the work directory that holds its users file.
    void TearDown() override {
        m_request.reset();
        m_device.reset();
        m_broker.reset();
        m_work.reset();
    }
    // securePort defaults to 0. The TLS test passes either the broker's TLS port or a port that
    // refuses connections.
    void Configure(int port, const std::string& extra = "NetTimeout=5\n", int securePort = 0) {
        testenv::WriteFile(m_work->path() / "qix.ini",
                           "[Tembrix]\nLogLevel=4\nBrokerIP=127.0.0.1\nBrokerPort=" + std::to_string(port) +
                               "\nBrokerSecurePort=" + std::to_string(securePort) + "\nUserSID=0\n" + extra);
        // The old request is dropped before the device it points at is replaced.
        m_request.reset();
        m_device = std::make_unique<VqDevice>();
        ASSERT_EQ(m_device->LoadConfiguration(), 0);
        m_request = std::make_unique<tagREQUEST>();
        m_request->m_pDevice = m_device.get();
    }
    // Loads the library and makes its module object, as the plug-in does for each call.
    static void Load(VqModuleHost& host, const char* library) {
        ASSERT_TRUE(host.Load(library)) << host.Error();
        ASSERT_TRUE(host.Construct()) << host.Error();
    }
    std::optional<std::string> Run(VqModuleHost& host, const std::string& text) {
        // Execute gives nullopt when there is no answer at all, as with a null request in
        // RecordsWithoutADeviceOrWithoutAnythingAreRefused.
        return host.Execute(text, m_request.get());
    }
    // One call on a freshly loaded companion; the answer split into keys.
    Answer Call(const char* library, const std::string& text) {
        VqModuleHost host;
        Load(host, library);
        const auto answer = Run(host, text);
        EXPECT_TRUE(answer) << text;
        return answer ? Split(*answer) : Answer();
    }
    static const VqUser* UserObject(VqModuleHost& host) {
        // Looks the getter up by kGetUserObjectName and calls it on the module object. The result
        // is null when the symbol is missing or nobody is logged in.
        auto get = reinterpret_cast<GetUserObjectFn>(host.Symbol(kGetUserObjectName));
        return get ? static_cast<const VqUser*>(get(host.Module())) : nullptr;
    }

    std::optional<testenv::NetworkWorkDir> m_work;
    std::unique_ptr<peers::Broker> m_broker;
    std::unique_ptr<VqDevice> m_device;
    std::unique_ptr<tagREQUEST> m_request;
};

TEST_F(CompanionModulesTest, LoginAnswersTheBrokersDetailsAndHandsOverTheUser) {
    VqModuleHost host;
    Load(host, VQ_LOGIN_MODULE);
    ASSERT_NE(host.Symbol(kGetUserObjectName), nullptr);
    EXPECT_EQ(UserObject(host), nullptr);  // nobody logged in yet

    const auto text = Run(host, "operation=login&client=zaravazud&usehttp=1&username=ann&password=AnnPw7%2B1%25&appSID=7");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "vqstatus=200&brokerstatus=200&username=ann&fullname=Ann Lee&login=ann&domainip=127.0.0.1\n\n");
    const VqUser* user = UserObject(host);
    ASSERT_NE(user, nullptr);
    ASSERT_NE(user->GetUID(), nullptr);
    ASSERT_NE(user->GetSID(), nullptr);
    EXPECT_EQ(std::string(user->GetUID()), "UID-000002");  // the --user option came first
    EXPECT_EQ(std::string(user->GetSID()), "SID-000002");

    const auto logins = m_broker->RequestsFor("Login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_FALSE(logins[0].tls);
    EXPECT_EQ(logins[0].Param("username"), "ann");
    // The simulator records password parameters masked, so this checks the masking, not the value
    // sent.
    EXPECT_EQ(logins[0].Param("password"), "****");
    EXPECT_EQ(logins[0].Param("client"), "zaravazud");
    EXPECT_EQ(logins[0].Param("appSID"), "7");
}

TEST_F(CompanionModulesTest, LoginRefusalsAreStatusCodes) {
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    };
    const Case cases[] = {
        {"wrong password", "operation=login&client=x&usehttp=0&username=ann&password=nope&appSID=7", "401"},
        {"unknown user", "operation=login&client=x&usehttp=0&username=zoe&password=nope&appSID=7", "401"},
        {"no user name", "operation=login&client=x&usehttp=0&password=nope&appSID=7", "400"},
        {"capitals, other user", std::string("operation=LOGIN&username=bob&password=") + kBobPassword, "200"},
        {"neither login nor logout", "operation=frobnicate", "455"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VqModuleHost host;
        Load(host, VQ_LOGIN_MODULE);
        // These requests end with a blank line, while other tests send none; both forms are
        // accepted.
        const auto text = Run(host, c.request + "\n\n");
        ASSERT_TRUE(text);
        const Answer a = Split(*text);
        EXPECT_EQ(a.at("brokerstatus"), c.status);
        EXPECT_EQ(a.at("vqstatus"), c.status);
        // A user object exists exactly when the status is 200.
        EXPECT_EQ(UserObject(host) != nullptr, std::string(c.status) == "200");
    }
}

TEST_F(CompanionModulesTest, LogoutTellsTheBrokerWhoLeaves) {
    EXPECT_EQ(Call(VQ_LOGIN_MODULE, std::string("operation=login&client=x&username=bob&password=") + kBobPassword)
                  .at("brokerstatus"),
              "200");
    // Logout carries no user name. The SID comes from the settings the previous login wrote,
    // though that login ran in a different host.
    const Answer a = Call(VQ_LOGIN_MODULE, "action=O&appSID=7");
    EXPECT_EQ(a.at("brokerstatus"), "200");
    EXPECT_EQ(a.at("vqstatus"), "200");
    const auto logouts = m_broker->RequestsFor("Logout");
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(logouts[0].Param("userSID"), "SID%2D000001");  // bob's, kept in the settings by the login
    EXPECT_EQ(logouts[0].Param("appSID"), "7");
}

TEST_F(CompanionModulesTest, RegisterAddsAUserOnceAndNeverEchoesThePassword) {
    const std::string request = std::string("operation=register&client=zaravazud&username=cy&password=") +
                                kNewPassword + "&password2=" + kNewPassword +
                                "&fullname=Cy%20%26%20Co&email=cy%40example.org\n\n";
    {
        VqModuleHost host;
        Load(host, VQ_KX_MODULE);
        const auto text = Run(host, request);
        ASSERT_TRUE(text);
        // password and password2 are emptied in the answer. The full name keeps %26 but has its
        // %20 decoded, and the email is fully decoded.
        EXPECT_EQ(*text, "vqstatus=200&brokerstatus=200&alias=cy&fullname=Cy %26 Co&loginstatus=1&password=&"
                         "password2=&email=cy@example.org\n\n");
        const VqUser* user = UserObject(host);
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(std::string(user->GetSID() ? user->GetSID() : ""), "SID-000003");
    }
    // Values are sent URL-encoded: "&" inside a value never starts another key.
    const auto registered = m_broker->RequestsFor("Register");
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].Param("fullname"), "Cy%20%26%20Co");
    EXPECT_EQ(registered[0].Param("email"), "cy%40example.org");
    // password2 is checked by the module and never sent to the broker.
    EXPECT_FALSE(registered[0].Param("password2"));

    // The new user can log in; the name is taken now.
    EXPECT_EQ(Call(VQ_LOGIN_MODULE, std::string("operation=login&username=cy&password=") + kNewPassword)
                  .at("brokerstatus"),
              "200");
    // Sending the same request again makes the broker refuse the taken name with 409, and the
    // answer reports no login.
    const Answer taken = Call(VQ_KX_MODULE, request);
    EXPECT_EQ(taken.at("brokerstatus"), "409");
    EXPECT_EQ(taken.at("password"), "");
    EXPECT_EQ(taken.at("loginstatus"), "0");
}

TEST_F(CompanionModulesTest, RegisterChecksItsFieldsBeforeAskingTheBroker) {
    struct Case {
        const char* what;
        std::string request;
        const char* vqstatus;
        const char* brokerstatus;
    };
    // A vqstatus of 430 or 431 with an empty brokerstatus means the module refused without asking
    // the broker. Only the last case reaches the broker, which is why exactly one Register is
    // recorded.
    const Case cases[] = {
        {"passwords differ", "operation=register&username=dee&password=a1&password2=a2", "431", ""},
        {"no password", "operation=register&username=dee&password=&password2=", "430", ""},
        {"no user name", "operation=register&password=a1&password2=a1", "430", ""},
        // Decoded then encoded again: one user name that the broker refuses, no injected key.
        {"a name that smuggles a key", "operation=register&username=eve%26appname%3Dx&password=a1&password2=a1", "400",
         "400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = Call(VQ_KX_MODULE, c.request + "\n\n");
        EXPECT_EQ(a.at("vqstatus"), c.vqstatus);
        EXPECT_EQ(a.at("brokerstatus"), c.brokerstatus);
        EXPECT_EQ(a.at("password"), "");
        EXPECT_EQ(a.at("password2"), "");
    }
    const auto registered = m_broker->RequestsFor("Register");
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].Param("username"), "eve%26appname%3Dx");
    EXPECT_FALSE(registered[0].Param("appname"));
}

TEST_F(CompanionModulesTest, RegisterAppAnswersTheBrokersStatus) {
    EXPECT_EQ(Call(VQ_KX_MODULE, "operation=registerapp&username=ann&appname=kx\n\n").at("vqstatus"), "200");
    // An unknown user gets 404 from the broker, which is passed on as vqstatus.
    EXPECT_EQ(Call(VQ_KX_MODULE, "operation=registerapp&username=zoe&appname=kx\n\n").at("vqstatus"), "404");
    const auto apps = m_broker->RequestsFor("RegisterApp");
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].Param("appname"), "kx");
    // No user object comes of it.
    VqModuleHost host;
    Load(host, VQ_KX_MODULE);
    ASSERT_TRUE(Run(host, "operation=registerapp&username=ann&appname=kx"));
    EXPECT_EQ(UserObject(host), nullptr);
}

TEST_F(CompanionModulesTest, RecordsWithoutADeviceOrWithoutAnythingAreRefused) {
    for (const char* library : {VQ_LOGIN_MODULE, VQ_KX_MODULE}) {
        SCOPED_TRACE(library);
        VqModuleHost host;
        Load(host, library);
        // A null request gives no answer at all, while an empty tagREQUEST without a device gives
        // 400 for both statuses.
        EXPECT_FALSE(host.Execute("operation=login&username=ann", nullptr));
        EXPECT_FALSE(host.Execute("operation=register&username=ann", nullptr));
        tagREQUEST empty{};
        const auto text = host.Execute("operation=login", &empty);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, "vqstatus=400&brokerstatus=400\n\n");
        EXPECT_EQ(UserObject(host), nullptr);
    }
    // None of these calls reached the broker.
    EXPECT_TRUE(m_broker->Requests().empty());
}

// Every operation of both companions, for the brokers that cannot answer.
const std::vector<std::pair<const char*, std::string>>& AllOperations() {
    // Built once on first use. Each entry passes the modules' own field checks, so every one would
    // try to reach the broker.
    static const std::vector<std::pair<const char*, std::string>> all = {
        {VQ_LOGIN_MODULE, std::string("operation=login&client=x&usehttp=1&username=ann&password=") + kAnnPassword},
        {VQ_LOGIN_MODULE, "action=O&appSID=7"},
        {VQ_KX_MODULE, std::string("operation=register&username=fay&password=") + kNewPassword + "&password2=" +
                           kNewPassword},
        {VQ_KX_MODULE, "operation=registerapp&username=ann&appname=kx"},
    };
    return all;
}

TEST_F(CompanionModulesTest, PasswordsGoOverTlsWhenTheBrokerHasASecurePort) {
    auto pki = peers::TestPki::Make();
    ASSERT_TRUE(pki);
    testenv::ScopedEnv trust("SSL_CERT_FILE", pki->Ca().string());
    // SSL_CERT_DIR is emptied for the test as well, leaving SSL_CERT_FILE to name the test CA.
    testenv::ScopedEnv noDir("SSL_CERT_DIR", "");
    auto broker = peers::Broker::Start(
        peers::BrokerSetup().Tls(*pki).Extra({"--user", std::string("ann:") + kAnnSecret}));
    ASSERT_TRUE(broker);
    Configure(broker->Port(), "NetTimeout=5\n", broker->TlsPort());

    const std::string login = std::string("operation=login&client=zaravazud&username=ann&password=") + kAnnSecret;
    struct Case {
        std::string text;
        const char* library;
        const char* page;
        bool tls;
    } cases[] = {
        {login + "&usehttp=0&appSID=7", VQ_LOGIN_MODULE, "Login", true},
        {"action=O&appSID=7", VQ_LOGIN_MODULE, "Logout", false},  // nothing secret in it
        {"operation=register&client=zaravazud&username=cy&password=cyPw1&password2=cyPw1", VQ_KX_MODULE, "Register",
         true},
        {login + "&usehttp=1&appSID=7", VQ_LOGIN_MODULE, "Login", false},  // plain HTTP asked for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // operator[] is used so that a missing brokerstatus fails the comparison instead of
        // throwing.
        EXPECT_EQ(Call(c.library, c.text)["brokerstatus"], "200");
        const auto requests = broker->Requests();
        ASSERT_FALSE(requests.empty());
        // The last recorded request is the one this case made; its page and transport are checked.
        EXPECT_EQ(requests.back().page, c.page);
        EXPECT_EQ(requests.back().tls, c.tls);
    }

    // A secure port that fails is a failure, never a quiet retry in the clear.
    ClosedPort refused(false);
    // The secure port now refuses connections while the plain port still works, so a retry in the
    // clear would add a record to the broker.
    Configure(broker->Port(), "NetTimeout=5\n", refused.port);
    const std::size_t before = broker->Requests().size();
    EXPECT_EQ(Call(VQ_LOGIN_MODULE, login + "&appSID=7")["brokerstatus"], "503");
    EXPECT_EQ(broker->Requests().size(), before);
}

TEST_F(CompanionModulesTest, ABrokerThatIsDownIs503) {
    ClosedPort closed(false);
    // A failed bind leaves port at -1, which would point the settings at no real port.
    ASSERT_GT(closed.port, 0);
    Configure(closed.port);
    for (const auto& [library, request] : AllOperations()) {
        SCOPED_TRACE(request);
        VqModuleHost host;
        Load(host, library);
        const auto text = Run(host, request);
        ASSERT_TRUE(text);
        const Answer a = Split(*text);
        EXPECT_EQ(a.at("brokerstatus"), "503");
        EXPECT_EQ(a.at("vqstatus"), "503");
        EXPECT_EQ(UserObject(host), nullptr);
    }
}

TEST_F(CompanionModulesTest, ABrokerThatNeverAnswersFailsAfterTheTimeOut) {
    ClosedPort silent(true);  // accepts connections in its backlog, never reads or answers
    ASSERT_GT(silent.port, 0);
    // NetTimeout=1 bounds the wait of each of the four calls.
    Configure(silent.port, "NetTimeout=1\n");
    for (const auto& [library, request] : AllOperations()) {
        SCOPED_TRACE(request);
        EXPECT_EQ(Call(library, request).at("brokerstatus"), "503");
    }
}

TEST_F(CompanionModulesTest, NoPasswordReachesALogAtLevel4) {
    Call(VQ_LOGIN_MODULE, std::string("operation=login&usehttp=1&username=ann&password=") + kAnnPassword + "\n\n");
    // The appended "x" makes the password wrong, but the request still reaches the broker.
    Call(VQ_LOGIN_MODULE, std::string("operation=login&username=bob&password=") + kBobPassword + "x");
    Call(VQ_KX_MODULE, std::string("operation=register&username=gil&password=") + kNewPassword + "&password2=" +
                           kNewPassword + "\n\n");
    // Here the passwords differ, so the module refuses without a request; that leaves three
    // requests in all.
    Call(VQ_KX_MODULE, std::string("operation=register&username=hal&password=") + kNewPassword + "&password2=" +
                           kBobPassword + "\n\n");
    ASSERT_EQ(m_broker->Requests().size(), 3u);

    // The client's debug log, the simulator's request log, its own log and, below, each saved
    // request head.
    std::vector<std::pair<std::string, std::string>> files = {
        {"VqDebug.log", m_work->Log()},
        {"requests.log", peers::ReadText(m_broker->Dir() / "requests.log")},
        {"broker.log", peers::ReadText(m_broker->LogPath())},
    };
    for (const auto& head : std::filesystem::directory_iterator(m_broker->Dir() / "heads"))
        files.emplace_back(head.path().filename().string(), peers::ReadText(head.path()));
    EXPECT_NE(files[0].second.find("ConnectRequest() sent"), std::string::npos);  // the requests were logged
    for (const auto& [name, text] : files) {
        SCOPED_TRACE(name);
        // kAnnSecret is the letters-and-digits part of kAnnPassword, so it is found even where a
        // log writes "+" or "%" in encoded form.
        for (const std::string secret : {kAnnSecret, kBobPassword, kNewPassword})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

}  // namespace
