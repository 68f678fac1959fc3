// The shared-desktop plug-in's companions taken away while it runs: Linux lets a loaded
// library's file go, which Windows refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/unit/VqResDsClientFixture.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using namespace dsclienttest;

TEST_F(VqResDsClientTest, MissingOrIncompleteCompanionGets424) {
    namespace fs = std::filesystem;
    const char* requests[] = {"operation=logout&client=kxdesktop\n\n", "operation=login&client=kxdesktop\n\n",
                              "operation=register&client=zaravazud\n\n", "operation=registerapp&client=x\n\n"};
    const std::function<void()> takeAway[] = {
        [] {
            fs::remove(kLoginModule);
            fs::remove(kKxModule);
        },
        // A file that is no library, and a library that is no module.
        [] {
            WriteFile(kLoginModule, "not a library");
            fs::copy_file(VQ_NON_MODULE_LIBRARY, kKxModule, fs::copy_options::overwrite_existing);
        },
    };
    for (const auto& breakCompanions : takeAway) {
        // A logout reaches the companion only after a counted login.
        fs::copy_file(kCompanion, kLoginModule, fs::copy_options::overwrite_existing);
        WriteFile(kAnswerFile, kAnnAnswer);
        ASSERT_EQ(Send("operation=login&client=kxdesktop\n\n").status, 200);
        breakCompanions();
        for (const char* request : requests) ExpectReply(request, 424, kUnavailable);
    }
}

}  // namespace
