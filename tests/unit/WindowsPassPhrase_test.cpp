// The rule a key file's security descriptor must pass on Windows, asked of descriptors made
// here: Wine keeps only what a file's Unix mode can say (the owner, SYSTEM, Everyone), so the
// other cases cannot be made as files there.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/WindowsOwnerOnly.h"

namespace {

std::string Me() {
    char* text = nullptr;
    if (!::ConvertSidToStringSidA(platform::CurrentUser().Sid(), &text)) return {};
    std::string me = text;
    ::LocalFree(text);
    return me;
}

// The refusal for a descriptor written in SDDL, with ME standing for this user's SID.
std::string RefusalOf(std::string sddl) {
    const std::string me = Me();
    for (std::size_t at; (at = sddl.find("ME")) != std::string::npos;) sddl.replace(at, 2, me);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return "bad SDDL: " + sddl;
    std::string refusal = platform::OwnerOnlyRefusal(descriptor, platform::CurrentUser().Sid());
    ::LocalFree(descriptor);
    return refusal;
}

TEST(WindowsPassPhrase, OnlyThisUserSystemAndAdministratorsMayBeAllowedIn) {
    ASSERT_FALSE(Me().empty());
    const struct {
        const char* sddl;
        const char* refusal;  // a part of it; empty: accepted
    } cases[] = {
        {"O:MED:P(A;;FA;;;ME)", ""},
        {"O:MED:P(A;;FA;;;ME)(A;;FA;;;SY)(A;;FA;;;BA)", ""},
        // A denial only narrows; an entry for what is made inside does not apply to the file.
        {"O:MED:P(A;;FA;;;ME)(D;;FA;;;WD)", ""},
        {"O:MED:P(A;;FA;;;ME)(A;OICIIO;FA;;;BU)", ""},
        {"O:MED:P(A;;FA;;;ME)(A;;FR;;;WD)", "others may access it"},
        {"O:MED:P(A;;FA;;;ME)(A;;FR;;;BU)", "others may access it"},
        {"O:MED:P(A;;FA;;;ME)(A;;FW;;;S-1-5-21-1-2-3-1001)", "others may access it"},
        {"O:ME", "no access list"},
        {"O:BAD:P(A;;FA;;;ME)", "not owned by this user"},
        {"O:SYD:P(A;;FA;;;ME)", "not owned by this user"},
        {"D:P(A;;FA;;;ME)", "not owned by this user"},
    };
    for (const auto& c : cases) {
        const std::string refusal = RefusalOf(c.sddl);
        if (*c.refusal == '\0') EXPECT_EQ(refusal, "") << c.sddl;
        else EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.sddl << ": " << refusal;
    }
}

TEST(WindowsPassPhrase, AnAccessListOfNullLetsEveryoneIn) {
    // Made by hand: Wine reads SDDL's NO_ACCESS_CONTROL as an empty list, which lets nobody in.
    const platform::CurrentUser me;
    SECURITY_DESCRIPTOR descriptor{};
    ASSERT_TRUE(::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(::SetSecurityDescriptorOwner(&descriptor, me.Sid(), FALSE));
    ASSERT_TRUE(::SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
    EXPECT_NE(platform::OwnerOnlyRefusal(&descriptor, me.Sid()).find("no access list"), std::string::npos);
    // An empty list lets nobody in but the owner, who may still change it.
    ACL empty{};
    ASSERT_TRUE(::InitializeAcl(&empty, sizeof empty, ACL_REVISION));
    ASSERT_TRUE(::SetSecurityDescriptorDacl(&descriptor, TRUE, &empty, FALSE));
    EXPECT_EQ(platform::OwnerOnlyRefusal(&descriptor, me.Sid()), "");
}

}  // namespace
