// A fatal signal is reported on standard error with the stack, and still ends the program as
// that signal.
#include "platform/CrashReport.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

void Crash(int signal) {
    platform::InstallCrashReport("crashtest");
    ::raise(signal);
}

TEST(CrashReport, NamesTheSignalAndTheStackThenDiesOfIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reports fatal signals itself";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<int, const char*> cases[] = {{SIGSEGV, "SEGV"}, {SIGBUS, "BUS"}, {SIGABRT, "ABRT"}};
    for (const auto& [signal, name] : cases) {
        EXPECT_EXIT(Crash(signal), ::testing::KilledBySignal(signal),
                    std::string("crashtest: fatal signal [0-9]+ \\(") + name + "\\) at address 0x[0-9a-f]+; stack:\n.*" +
                        "CrashReport_test\\(")
            << name;
    }
}

}  // namespace
