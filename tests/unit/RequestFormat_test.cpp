#include "runtime/net/RequestFormat.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/Flavor.h"
#include "runtime/UserAgent.h"
#include "runtime/net/VqNetUtil.h"

// The second variant of every template; the shared-desktop one is checked in ConnectRequest's
// test program.
VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

TEST(RequestFormat, DiagnosticTemplates) {
    SetBrowserUserAgent(false);
    EXPECT_STREQ(ClientVersion(), "3.6.0");
    RequestFormat direct;
    direct.target = "/pyrn/CheckConnection.jsp?x=1";
    EXPECT_EQ(direct.Get(), "GET /pyrn/CheckConnection.jsp?x=1 HTTP/1.0\nUser-Agent: CorvanePyrn/3.6.0\n \n\n");

    RequestFormat proxied;
    proxied.target = "/a";
    proxied.proxy = true;
    proxied.prefix = RequestFormat::AbsolutePrefix("broker.example", 8080);
    proxied.auth = "YWxpY2U6czNjcmV0";
    EXPECT_EQ(proxied.Get(),
              "GET http://broker.example:8080/a HTTP/1.0\nUser-Agent: CorvanePyrn/3.6.0\nPragma: no-cache\n"
              "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\n\n");

    SetBrowserUserAgent(true);
    RequestFormat upload;
    upload.target = "/pyrn/PostLog.jsp";
    EXPECT_EQ(upload.UploadHeader("10.0.0.1", 1234),
              "POST /pyrn/PostLog.jsp HTTP/1.1\nUser-Agent: Mozilla/4.0 (compatible; MSIE 5.5; Windows NT 5.0; "
              "Corvane)/3.6.0\nHost: 10.0.0.1\nContent-Length: 1234\nContent-Type: multipart/form-data; "
              "boundary=------------~!#~!#~!#~!#\nConnection: Keep-Alive\nCache-Control: no-cache\n \n\n");
    SetBrowserUserAgent(false);
}

TEST(RequestFormat, MaskedCopyLeavesSecretsOut) {
    struct Case {
        const char* request;
        const char* logged;
    } cases[] = {
        {"GET /a HTTP/1.0\nProxy-Authorization: Basic YWxpY2U6czNjcmV0\n\n", "GET /a HTTP/1.0\nProxy-Authorization:\n\n"},
        {"GET /kXDsProxy?operation=host&tok=secret&x=1\n HTTP/1.0\n", "GET /kXDsProxy?operation=host&tok=&x=1\n HTTP/1.0\n"},
        {"GET /kXDsProxy?tok=abc\n", "GET /kXDsProxy?tok=\n"},
        {"GET /?tok=a&tok=b HTTP/1.0", "GET /?tok=&tok= HTTP/1.0"},
        {"Proxy-Authorization: Basic dGFpbA==", "Proxy-Authorization:"},
        {"GET / HTTP/1.0\n\n", "GET / HTTP/1.0\n\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(RequestFormat::MaskedCopy(c.request), c.logged);
}

}  // namespace
