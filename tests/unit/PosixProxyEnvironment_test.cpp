// Linux alone has proxy variables whose names differ only in case; Windows has one variable
// for both spellings.
#include "runtime/net/ProxyEnvironment.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/Flavor.h"
#include "TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

TEST(ProxyEnvironment, LowerCaseNameWinsOverUpperCase) {
    testenv::ScopedWorkDir dir;
    testenv::ScopedEnv lower("http_proxy", "http://low:1");
    testenv::ScopedEnv upper("HTTP_PROXY", "http://up:2");
    testenv::ScopedEnv httpsUpper("HTTPS_PROXY", "http://sec:3");
    testenv::ScopedEnv allLower("all_proxy", "");
    testenv::ScopedEnv allUpper("ALL_PROXY", "socks5://s:4");
    testenv::ScopedEnv httpsLower("https_proxy", "");
    testenv::ScopedEnv noLower("no_proxy", "");
    testenv::ScopedEnv noUpper("NO_PROXY", ".example.com");
    ProxyEnvironment env;
    ProxyEnvironment::Read(env);
    EXPECT_EQ(env.List(), "http=low:1;https=sec:3;socks=s:4");
    EXPECT_EQ(env.NoProxy(), ".example.com");
}


}  // namespace
