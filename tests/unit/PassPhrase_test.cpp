// The pass phrase comes from the environment, else from a key file that only this user may
// use; whatever goes wrong is told without any of the secret.
#include "platform/PassPhrase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runtime/Flavor.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using platform::PassPhrase;
using testenv::FileAccess;

// The length passed to Load equals kPhrase's 24 characters, so the phrase itself passes and one
// character more or less fails.
constexpr std::size_t kLength = 24;
const std::string kPhrase = "0123456789abcdefghijklmn";

// Every test gets its own working folder, where the key file is written under its fixed name, and
// starts with the pass phrase variable empty.
class PassPhraseTest : public ::testing::Test {
protected:
    // ASSERT_TRUE in a void helper returns from this helper only, so a failed write is reported
    // but the calling test goes on.
    static void WriteKey(const std::string& content, FileAccess access = FileAccess::OwnerOnly) {
        ASSERT_TRUE(testenv::WriteFileWithAccess(PassPhrase::kFileName, content, access));
    }

    testenv::ScopedWorkDir m_dir;
    // An empty value counts as absent: the "nothing" case below expects neither source to be found
    // with it.
    testenv::ScopedEnv m_env{PassPhrase::kEnvVariable, ""};
};

TEST_F(PassPhraseTest, TheEnvironmentComesFirst) {
    // A key file of valid length is present too, so getting kPhrase back proves the variable was
    // taken over the file.
    WriteKey(std::string(kLength, 'z'));
    const testenv::ScopedEnv env(PassPhrase::kEnvVariable, kPhrase);
    const PassPhrase pass = PassPhrase::Load(kLength);
    ASSERT_TRUE(pass.Ok()) << pass.Problem();
    EXPECT_EQ(pass.Text(), kPhrase);
}

TEST_F(PassPhraseTest, AKeyFileOfThisUserAloneIsReadWithoutItsLineBreak) {
    // Each pass overwrites the key file with no line break, then LF, then CRLF, and all three must
    // give exactly the 24 characters.
    for (const char* end : {"", "\n", "\r\n"}) {
        WriteKey(kPhrase + end);
        const PassPhrase pass = PassPhrase::Load(kLength);
        ASSERT_TRUE(pass.Ok()) << pass.Problem();
        EXPECT_EQ(pass.Text(), kPhrase);
        // Moved, the phrase goes along.
        const PassPhrase moved(PassPhrase::Load(kLength));
        EXPECT_EQ(moved.Text(), kPhrase);
    }
}

TEST_F(PassPhraseTest, RefusedWithAReasonThatHoldsNoSecret) {
    struct Case {
        const char* what;
        void (*arrange)();
        const char* problem;  // a part of the reason given
    };
    const Case cases[] = {
        {"nothing", [] {}, "neither VQ_SEALKIT_PASSPHRASE nor sealkit.key is present"},
        {"a key file others may read", [] { WriteKey(kPhrase, FileAccess::EveryoneReads); }, "sealkit.key refused"},
        {"a folder of that name", [] { std::filesystem::create_directory(PassPhrase::kFileName); }, "sealkit.key"},
        {"a key file one short", [] { WriteKey(kPhrase.substr(1)); }, "must be 24 characters long"},
        {"a key file longer than any phrase",
         [] { WriteKey(kPhrase + std::string(PassPhrase::kMaxFileBytes, 'x')); }, "must be 24 characters long"},
        {"an environment value one long",
         [] { testenv::SetEnvironment(PassPhrase::kEnvVariable, kPhrase + "o"); }, "must be 24 characters long"},
    };
    for (const Case& c : cases) {
        // remove_all also clears the folder made by the directory case, so each case starts from
        // no key file.
        std::filesystem::remove_all(PassPhrase::kFileName);
        testenv::SetEnvironment(PassPhrase::kEnvVariable, "");
        c.arrange();
        const PassPhrase pass = PassPhrase::Load(kLength);
        EXPECT_FALSE(pass.Ok()) << c.what;
        // STREQ tells a null pointer from "", so a refused phrase must still give an empty string.
        EXPECT_STREQ(pass.Text(), "") << c.what;
        EXPECT_NE(pass.Problem().find(c.problem), std::string::npos) << c.what << ": " << pass.Problem();
        // Eight characters from inside the phrase must be absent from the reason, so no piece of
        // the secret reaches the message.
        EXPECT_EQ(pass.Problem().find(kPhrase.substr(1, 8)), std::string::npos) << c.what << ": " << pass.Problem();
    }
}

}  // namespace
