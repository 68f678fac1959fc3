#include "runtime/net/ProxyEnvironment.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/Flavor.h"
#include "TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using Scheme = ProxyEnvironment::Scheme;

struct Case {
    const char* http;
    const char* https;
    const char* all;
    const char* list;
    // Each entry's own credentials: http, https, socks.
    const char* creds[3];
};

TEST(ProxyEnvironment, VariablesBecomeTheListForm) {
    testenv::ScopedWorkDir dir;
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "", {"", "", ""}},
        {"http://a:80", nullptr, nullptr, "http=a:80", {"", "", ""}},
        {"a:80", "b:443", nullptr, "http=a:80;https=b:443", {"", "", ""}},
        {"http://a:80/", "http://b:443/", "socks5://s:1080", "http=a:80;https=b:443;socks=s:1080", {"", "", ""}},
        {nullptr, nullptr, "socks5h://s:1080", "socks=s:1080", {"", "", ""}},
        {nullptr, nullptr, "http://p:3128", "http=p:3128;https=p:3128", {"", "", ""}},
        {"http://a:80", nullptr, "http://p:3128", "http=a:80;https=p:3128", {"", "", ""}},
        {"HTTP://proxy.example", nullptr, nullptr, "http=proxy.example:1080", {"", "", ""}},
        // The scheme alone tells SOCKS from HTTP, whatever the host is called.
        {"http://socks-gw.example:3128", "socks://s:1", nullptr, "http=socks-gw.example:3128;socks=s:1",
         {"", "", ""}},
        // Credentials stay with the entry whose URL carried them.
        {"http://alice:s3cret@127.0.0.1:3128", "http://127.0.0.1:3129", nullptr,
         "http=127.0.0.1:3128;https=127.0.0.1:3129", {"alice:s3cret", "", ""}},
        {"http://a:1", "http://bob:pw@b:2", nullptr, "http=a:1;https=b:2", {"", "bob:pw", ""}},
        {"http://al%40ce:p%3Aw@h:1", nullptr, "socks5://u:v@s:2", "http=h:1;socks=s:2", {"al@ce:p:w", "", "u:v"}},
        {nullptr, nullptr, "http://c:d@p:3", "http=p:3;https=p:3", {"c:d", "c:d", ""}},
        {"http://bob@h:1", nullptr, nullptr, "http=h:1", {"bob:", "", ""}},
        // Forms this client cannot use are left out rather than guessed at.
        {"https://a:443", "socks4://b:1080", nullptr, "", {"", "", ""}},
        {"http://[::1]:80", nullptr, nullptr, "", {"", "", ""}},
        {"http://a;b=c:80", nullptr, nullptr, "", {"", "", ""}},
        {"http://a:0", "http://b:70000", "http://c:8x", "", {"", "", ""}},
        {"  http://a:80  ", "", nullptr, "http=a:80", {"", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.http ? c.http : "-") + " " + (c.https ? c.https : "-") + " " +
                     (c.all ? c.all : "-"));
        ProxyEnvironment env;
        ProxyEnvironment::FromValues(c.http, c.https, c.all, env);
        EXPECT_EQ(env.List(), c.list);
        EXPECT_EQ(env.Credentials(Scheme::Http), c.creds[0]);
        EXPECT_EQ(env.Credentials(Scheme::Https), c.creds[1]);
        EXPECT_EQ(env.Credentials(Scheme::Socks), c.creds[2]);
    }
}

}  // namespace
