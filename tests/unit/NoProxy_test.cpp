/*
 * Checks NoProxyMatches against a table of cases. It decides from a comma-separated no-proxy list
 * whether a host should be reached directly rather than through a proxy.
 */
#include "runtime/net/NoProxy.h"

#include <gtest/gtest.h>

#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

TEST(NoProxy, HostsMatchAsCurlMatchesThem) {
    struct Case {
        const char* list;
        const char* host;
        bool direct;
    };
    // The cases pin down these rules: matching ignores case and blanks around entries, and empty
    // entries are skipped. An entry matches the name and its subdomains whether or not it has a
    // leading dot, and a port on an entry is ignored. Address entries may carry a prefix length,
    // but an out-of-range length matches nothing. Bracketed IPv6 hosts match unbracketed entries,
    // and names are never resolved. The only wildcard is "*", and only when it is the whole list.
    const Case cases[] = {
        {"", "example.com", false},
        {"example.com", "example.com", true},
        {"example.com", "www.Example.COM", true},
        {".example.com", "example.com", true},
        {".example.com", "a.b.example.com", true},
        {"example.com", "notexample.com", false},
        {"www.example.com", "example.com", false},
        {"example.com.", "example.com.", true},
        {" localhost ,\t.corp.example , ", "build.CORP.example", true},
        {"a.example,,b.example", "b.example", true},
        {"example.com:8080", "example.com", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1:3128", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.10", false},
        {"10.0.0.0/8", "10.1.2.3", true},
        {"10.0.0.0/8", "11.1.2.3", false},
        {"192.168.1.0/33", "192.168.1.1", false},
        {"localhost", "127.0.0.1", false},  // names are never resolved
        {"127.0.0.1", "localhost", false},
        {"::1", "[::1]", true},
        {"[::1]:80", "::1", true},
        {"fe80::/10", "fe80::1", true},
        {"::1", "127.0.0.1", false},
        {"*", "anything.example", true},
        {" * ", "10.9.8.7", true},
        {"*.example.com", "www.example.com", false},  // no wildcards but the lone "*"
        {"localhost,*", "example.com", false},
        {"/8,:,[,.", "example.com", false},
    };
    // The list and the host are printed on failure, so the failing case is named.
    for (const Case& c : cases) EXPECT_EQ(NoProxyMatches(c.list, c.host), c.direct) << c.list << " / " << c.host;
}

}  // namespace
