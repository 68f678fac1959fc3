#include "runtime/net/VqJspResponse.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "runtime/Flavor.h"
#include "runtime/net/TextStream.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

struct Lookup {
    const char* key;
    std::optional<std::string> value;  // none: not found
};

struct AnswerCase {
    const char* name;
    std::string text;
    int result;
    std::optional<std::string> status;
    int details;
    std::vector<Lookup> lookups;
};

TextStream StreamOf(const std::string& text) {
    TextStream s;
    s.AppendRaw(text);
    s.Terminate();
    return s;
}

class VqJspResponseTest : public ::testing::Test {
protected:
    testenv::ScopedWorkDir dir;
};

TEST_F(VqJspResponseTest, AnswersFromTheTable) {
    const std::vector<AnswerCase> cases = {
        {"four lines", "StatusCode=200\r\nA=x\r\nB=y\r\nDetails=a=1&b=2\r\n", 0, "200", 2,
         {{"a", "1"}, {"b", "2"}, {"Details", std::nullopt}, {"A", std::nullopt}}},
        {"empty value", "StatusCode=200\r\nA=x\r\nB=y\r\nD=a=&b=2\r\n", 0, "200", 2, {{"a", ""}, {"b", "2"}}},
        {"line feed inside details", "StatusCode=200\r\nA=x\r\nB=y\r\nD=a=1\nb=2\r\n", 0, "200", 2,
         {{"a", "1"}, {"b", "2"}}},
        {"more entries than signs", "StatusCode=200\r\nA=x\r\nB=y\r\nD=a=1&b&c&d\r\n", 0, "200", 1,
         {{"a", "1"}, {"b", std::nullopt}, {"c", std::nullopt}}},
        {"status only", "StatusCode=404", 0, "404", 0, {{"a", std::nullopt}}},
        {"keys exact", "StatusCode=200\r\nA=x\r\nB=y\r\nD=a=1\r\n", 0, "200", 1, {{"A", std::nullopt}, {"a", "1"}}},
        {"details without line end", "StatusCode=200\r\nA=x\r\nB=y\r\nD=k=v", 0, "200", 1, {{"k", "v"}}},
        {"nothing after details sign", "StatusCode=200\r\nA=x\r\nB=y\r\nD=", 0, "200", 0, {{"D", std::nullopt}}},
        {"truncated in line two", "StatusCode=200\r\nA=", 0, "200", 0, {{"A", std::nullopt}}},
        {"html page", "<html>StatusCode=200</html>", -1, std::nullopt, 0, {}},
        {"leading blank line", "\r\nStatusCode=200\r\n", -1, std::nullopt, 0, {}},
        {"short prefix", "Status", -1, std::nullopt, 0, {}},
        {"equals right after sign", "StatusCode==5\r\nA=x\r\nB=y\r\nD=q=1\r\n", 0, "=5", 1, {{"q", "1"}}},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        VqJspResponse r;
        TextStream s = StreamOf(c.text);
        EXPECT_EQ(r.BuildResponse(s), c.result);
        if (c.status) {
            ASSERT_NE(r.GetStatusCode(), nullptr);
            EXPECT_EQ(std::string(r.GetStatusCode()), *c.status);
        } else {
            EXPECT_EQ(r.GetStatusCode(), nullptr);
        }
        EXPECT_EQ(r.IsStatusOK(), c.status == std::optional<std::string>("200"));
        for (const Lookup& l : c.lookups) {
            const char* v = r.GetDetails(l.key);
            if (l.value) {
                ASSERT_NE(v, nullptr) << l.key;
                EXPECT_EQ(std::string(v), *l.value) << l.key;
            } else {
                EXPECT_EQ(v, nullptr) << l.key;
            }
        }
        EXPECT_EQ(r.GetDetailCount(), c.details);
    }
}

TEST_F(VqJspResponseTest, EmptyStreamIsNoAnswer) {
    VqJspResponse r;
    TextStream empty;
    EXPECT_EQ(r.BuildResponse(empty), -1);
    EXPECT_EQ(r.GetDetails("a"), nullptr);
    EXPECT_FALSE(r.IsStatusOK());
}

TEST_F(VqJspResponseTest, SecondAnswerReplacesTheFirstOne) {
    VqJspResponse r;
    ASSERT_EQ(r.BuildResponse(StreamOf("StatusCode=200\r\nA=x\r\nB=y\r\nD=a=1\r\n")), 0);
    ASSERT_STREQ(r.GetDetails("a"), "1");
    // The details of the new text, not pointers into the freed old one.
    ASSERT_EQ(r.BuildResponse(StreamOf("StatusCode=500\r\nA=x\r\nB=y\r\nD=b=2\r\n")), 0);
    EXPECT_STREQ(r.GetStatusCode(), "500");
    EXPECT_EQ(r.GetDetails("a"), nullptr);
    EXPECT_STREQ(r.GetDetails("b"), "2");
    // A page that is no broker answer leaves no fields behind.
    EXPECT_EQ(r.BuildResponse(StreamOf("<html>")), -1);
    EXPECT_EQ(r.GetStatusCode(), nullptr);
    EXPECT_EQ(r.GetDetails("b"), nullptr);
}

TEST_F(VqJspResponseTest, BinaryAndHugeAnswersStayInBounds) {
    // Zero bytes end the text; no terminator at all past the data.
    std::string binary = "StatusCode=200\r\nA=x";
    binary += '\0';
    binary += "\r\nB=y\r\nD=a=1\r\n";
    TextStream s;
    s.AppendRaw(binary);  // not terminated
    VqJspResponse r;
    EXPECT_EQ(r.BuildResponse(s), 0);
    EXPECT_STREQ(r.GetStatusCode(), "200");
    EXPECT_EQ(r.GetField3(), nullptr);
    EXPECT_EQ(r.GetDetails("a"), nullptr);

    std::string huge = "StatusCode=200\r\nA=x\r\nB=y\r\nD=";
    for (int i = 0; i < 20000; ++i) huge += "k" + std::to_string(i) + "=v" + std::to_string(i) + "&";
    VqJspResponse big;
    ASSERT_EQ(big.BuildResponse(StreamOf(huge)), 0);
    EXPECT_EQ(big.GetDetailCount(), 20000);
    EXPECT_STREQ(big.GetDetails("k19999"), "v19999");
}

}  // namespace
