/*
 * Tests the sealkit library and its command-line tool: sealing text into an "sk1:"-prefixed base64
 * string under a passphrase, opening it again, refusing wrong passes, altered, malformed or
 * oversized input, and writing a file's digest in hex. Seal and Open wrap the C-style calls in
 * strings so results compare directly. RunTool starts the built tool as a child process, feeds its
 * standard input and collects its output lines and exit code. Tests that touch files run in a
 * scoped working folder, so relative names such as "abc.txt" and "sealkit.key" land there.
 */
#include "sealkit/sealkit.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestEnv.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

constexpr const char* kPass = "abcdefghijklmnopqrstuvwx";
constexpr const char* kOtherPass = "abcdefghijklmnopqrstuvwy";
// Output room handed to EncryptString; Seal turns a negative result into an empty string, which is
// how a refusal shows in these tests.
constexpr std::size_t kSealedSize = 8192;

std::string Seal(const std::string& plain, const char* pass = kPass) {
    std::vector<char> out(kSealedSize);
    const int n = EncryptString(plain.c_str(), out.data(), static_cast<int>(out.size()), pass);
    return n < 0 ? std::string() : std::string(out.data(), static_cast<std::size_t>(n));
}

std::optional<std::string> Open(const std::string& sealed, const char* pass = kPass) {
    // The buffer is filled with 'Z' rather than zeros, so a result must carry its own terminator
    // to read back correctly.
    std::vector<char> out(kSealkitPlainMax, 'Z');
    const char* plain = DecryptString(sealed.c_str(), out.data(), pass);
    if (!plain) return std::nullopt;
    return std::string(plain);
}

TEST(Sealkit, RoundTrip) {
    // kSealkitPlainMax - 1 characters round-trip, while kSealkitPlainMax itself is refused in
    // OversizedValuesAreRefused.
    for (const std::string& plain : {std::string(), std::string("k"), std::string("device key \xc3\xa9 \x01"),
                                     std::string(kSealkitPlainMax - 1, 'q')}) {
        const std::string sealed = Seal(plain);
        ASSERT_EQ(sealed.rfind("sk1:", 0), 0u);
        EXPECT_EQ(Open(sealed), plain);
    }
    // A fresh salt and IV every time.
    EXPECT_NE(Seal("same"), Seal("same"));
}

TEST(Sealkit, RejectsWrongPassAlteredAndMalformedText) {
    const std::string sealed = Seal("secret value");
    EXPECT_FALSE(Open(sealed, kOtherPass));
    EXPECT_FALSE(Open(sealed, ""));
    // Every single changed character is noticed.
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The walk starts after the four-character prefix and stops at base64 padding. Each character
    // moves one step along the alphabet and wraps at the end, so 'A' becomes 'B' and '/' becomes
    // 'A'; the text stays valid base64, and what is tested is the change itself, not a decoding
    // error.
    for (std::size_t i = 4; i < sealed.size() && sealed[i] != '='; ++i) {
        std::string altered = sealed;
        altered[i] = kAlphabet[(kAlphabet.find(sealed[i]) + 1) % kAlphabet.size()];
        EXPECT_FALSE(Open(altered)) << i;
    }
    // Each of these is rejected: empty text, a bare prefix, no prefix, a wrong version, text cut
    // short by four characters, text with an extra valid group, a trailing space, and non-base64
    // text.
    for (const std::string& bad : {std::string(), std::string("0"), std::string("sk1:"), sealed.substr(4),
                                   "sk2:" + sealed.substr(4), sealed.substr(0, sealed.size() - 4),
                                   sealed + "AAAA", sealed + " ", std::string("sk1:!!!!")}) {
        EXPECT_FALSE(Open(bad)) << bad;
    }
    std::array<char, kSealkitPlainMax> out{};
    EXPECT_EQ(DecryptString(nullptr, out.data(), kPass), nullptr);
    EXPECT_EQ(DecryptString(sealed.c_str(), nullptr, kPass), nullptr);
    EXPECT_EQ(DecryptString(sealed.c_str(), out.data(), nullptr), nullptr);
}

TEST(Sealkit, OversizedValuesAreRefused) {
    EXPECT_EQ(Seal(std::string(kSealkitPlainMax, 'q')), "");
    std::array<char, 16> small{};
    EXPECT_EQ(EncryptString("fits nowhere", small.data(), static_cast<int>(small.size()), kPass), -1);
    // Well-formed base64 whose cipher text would not fit the 4096-byte output.
    EXPECT_FALSE(Open("sk1:" + std::string((44 + kSealkitPlainMax) / 3 * 4, 'A')));
    EXPECT_FALSE(Open("sk1:" + std::string(8000, 'A')));
}

TEST(Sealkit, DigestFile) {
    testenv::ScopedWorkDir dir;
    testenv::WriteFile("abc.txt", "abc");
    testenv::WriteFile("empty.txt", "");
    // 65 bytes hold 64 hex digits and the terminator. The 9-byte buffer below gets only the first
    // 8 digits, so the output is cut to fit rather than refused.
    std::array<char, 65> out{};
    ASSERT_EQ(DigestFile("abc.txt", out.data(), static_cast<int>(out.size())), 0);
    EXPECT_STREQ(out.data(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ASSERT_EQ(DigestFile("empty.txt", out.data(), static_cast<int>(out.size())), 0);
    EXPECT_STREQ(out.data(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    std::array<char, 9> cut{};
    ASSERT_EQ(DigestFile("abc.txt", cut.data(), static_cast<int>(cut.size())), 0);
    EXPECT_STREQ(cut.data(), "ba7816bf");
    // A missing file, a folder and a zero-size buffer each give -1.
    EXPECT_EQ(DigestFile("missing.txt", out.data(), static_cast<int>(out.size())), -1);
    EXPECT_EQ(DigestFile(".", out.data(), static_cast<int>(out.size())), -1);
    EXPECT_EQ(DigestFile("abc.txt", out.data(), 0), -1);
}

// Runs the sealkit command with input on its standard input (each line ended by '\n');
// returns exit code and output.
std::pair<int, std::string> RunTool(std::vector<std::string> args, const std::vector<std::string>& input) {
    args.insert(args.begin(), VQ_SEALKIT_TOOL);
    testenv::ChildProcess tool(std::move(args));
    if (!tool.Started()) return {-1, ""};
    for (const std::string& line : input) tool.WriteLine(line);
    // Closing standard input lets the tool see the end of its input before its output is read.
    tool.CloseStdin();
    std::string output;
    // ReadLine returns an empty line at the end of output, so collection also stops at the first
    // empty line the tool prints.
    for (std::string line; !(line = tool.ReadLine()).empty();) output += line + "\n";
    return {tool.Wait(), output};
}

TEST(SealkitTool, SealsStandardInputAndDigestsFiles) {
    testenv::ScopedWorkDir dir;
    {
        const testenv::ScopedEnv pass("VQ_SEALKIT_PASSPHRASE", kPass);
        const auto [code, output] = RunTool({"seal"}, {"the device key"});
        ASSERT_EQ(code, 0);
        ASSERT_FALSE(output.empty());
        EXPECT_EQ(Open(output.substr(0, output.size() - 1)), "the device key");
    }
    {
        // The key file is used when the environment has none, and only when it is private.
        const testenv::ScopedEnv pass("VQ_SEALKIT_PASSPHRASE", "");
        ASSERT_TRUE(testenv::WriteFileWithAccess("sealkit.key", std::string(kPass) + "\n",
                                                 testenv::FileAccess::OwnerOnly));
        const auto [code, output] = RunTool({"seal"}, {"v"});
        ASSERT_EQ(code, 0);
        EXPECT_EQ(Open(output.substr(0, output.size() - 1)), "v");
        ASSERT_TRUE(testenv::WriteFileWithAccess("sealkit.key", std::string(kPass) + "\n",
                                                 testenv::FileAccess::EveryoneReads));
        // A key file readable by everyone, and then no key file at all, each make seal exit with
        // 2.
        EXPECT_EQ(RunTool({"seal"}, {"v"}).first, 2);
        ASSERT_TRUE(std::filesystem::remove("sealkit.key"));
        EXPECT_EQ(RunTool({"seal"}, {"v"}).first, 2);
    }
    testenv::WriteFile("abc.txt", "abc");
    EXPECT_EQ(RunTool({"digest", "abc.txt"}, {}),
              std::make_pair(0, std::string("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n")));
    // No command, a value on the command line instead of on standard input, digest without a file
    // or with a missing one, and an unknown command all exit with 2.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {}, {"seal", "value-on-command-line"}, {"digest"}, {"digest", "missing.txt"}, {"open"}}) {
        EXPECT_EQ(RunTool(bad, {}).first, 2);
    }
}

}  // namespace
