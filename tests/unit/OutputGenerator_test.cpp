/*
 * Tests OutputGenerator, which reads a template file and writes it to a socket with each [%name%]
 * tag replaced by its value from a VqLookupTable. The output can optionally be preceded by an HTTP
 * header block. Render connects a generator to one end of a Unix socket pair and collects what
 * arrives at the other end. RecordingGenerator overrides HandleTag and WriteOutput to observe the
 * lookups and the writes. The cases cover how tags are parsed, how values are HTML-escaped, and
 * failures that produce no output at all.
 */
#include "diagnostic/OutputGenerator.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "TestEnv.h"
#include "framework/VqLookupTable.h"
#include "platform/UniqueFd.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

// The status line ends in a bare \n while the header block ends in \r\n\r\n, and the expected
// bytes must match exactly.
const std::string kHeaders = "HTTP/1.0 200 OK\nContent-Type: text/html\r\n\r\n";

struct Rendered {
    bool ok;
    std::string bytes;
};

// Renders path with the generator writing to one end of a socket pair, then reads what
// arrived on the other end once the writing end is closed.
Rendered Render(const char* path, const Values& values, bool headers, bool withTable = true) {
    int fds[2];
    // SOCK_CLOEXEC keeps the descriptors from leaking into child processes.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {false, "socketpair failed"};
    platform::UniqueFd out(fds[0]);
    platform::UniqueFd in(fds[1]);

    VqLookupTable table;
    for (const auto& [tag, value] : values) table.Insert(tag.c_str(), value.c_str());
    OutputGenerator generator;
    if (withTable) generator.setTable(&table);
    generator.setTemplate(path);
    generator.setSendHeaders(headers);
    // The generator receives the descriptor as an unsigned int, while out keeps ownership of it.
    generator.setSocket(static_cast<unsigned int>(out.Get()));
    const bool ok = generator.ConstructOutputFromTemplate();
    // Closing the writing end is what lets the read loop see end of file; without it, read would
    // block forever.
    out.Reset();

    std::string bytes;
    char chunk[4096];
    // read returns 0 at end of file and -1 on error, and either one ends the loop.
    for (ssize_t n; (n = ::read(in.Get(), chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(n));
    return {ok, bytes};
}

class OutputGeneratorTest : public ::testing::Test {
protected:
    testenv::ScopedWorkDir dir;
};

TEST_F(OutputGeneratorTest, RendersTemplates) {
    const std::string name40 = "abcdefghijklmnopqrstuvwxyz0123456789WXYZ";
    // Lookups use only the first 32 characters of a tag name, so a 40-character tag renders the
    // value stored under its 32-character prefix.
    const std::string name32 = name40.substr(0, 32);
    // 251 characters, then a tag whose closing "%" ends the first 255-character piece.
    const std::string across(251, 'a');
    // 250 characters and a 5-character tag: the whole tag still ends the first piece.
    const std::string upTo(250, 'b');
    struct Case {
        const char* label;
        std::string text;
        Values values;
        bool headers;
        std::string expected;
    };
    // The cases pin down these rules: an absent tag renders nothing, lookups are case-sensitive,
    // and an unfinished tag or one that spans lines passes through literally. Values are escaped
    // as text, including quotes, newline and ESC written as numeric references. The diagnosis
    // value alone is written as given.
    const std::vector<Case> cases = {
        {"tag in markup", "<b>[%diagnosis%]</b>\n", {{"diagnosis", "ok"}}, false, "<b>ok</b>\n"},
        {"adjacent tags", "[%a%][%b%]", {{"b", "2"}, {"a", "1"}}, false, "12"},
        {"absent tag", "x[%missing%]y\n", {{"other", "v"}}, false, "xy\n"},
        {"unfinished tag", "x [%open\n", {{"open", "v"}}, false, "x [%open\n"},
        {"case matters", "[%server%]", {{"SERVER", "host"}}, false, ""},
        {"long name", "<[%" + name40 + "%]>", {{name40, "whole"}, {name32, "cut"}}, false, "<cut>"},
        {"lines in order", "first [%x%]\nsecond\n", {{"x", "1"}}, false, "first 1\nsecond\n"},
        {"headers", "<p>[%x%]</p>\n", {{"x", "1"}}, true, kHeaders + "<p>1</p>\n"},
        {"empty template", "", {}, true, kHeaders},
        {"tag across lines", "[%x\n%]\n", {{"x", "v"}, {"x\n", "v"}}, false, "[%x\n%]\n"},
        {"tag across the piece limit", across + "[%x%]\n", {{"x", "X"}}, false, across + "[%x%]\n"},
        {"tag ending the piece", upTo + "[%x%]\n", {{"x", "X"}}, false, upTo + "X\n"},
        {"values are text", "<td title=\"[%v%]\">[%v%]</td>", {{"v", "<svg/onload=x>\"'&amp;\n\x1b"}}, false,
         "<td title=\"&lt;svg/onload=x&gt;&quot;&#39;&amp;amp;&#10;&#27;\">&lt;svg/onload=x&gt;&quot;&#39;&amp;amp;&#10;&#27;</td>"},
        {"the diagnosis is the module's markup", "[%diagnosis%]", {{"diagnosis", "<font color=\"red\">x</font>"}},
         false, "<font color=\"red\">x</font>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case overwrites page.html in the current directory, which is the test's
        // ScopedWorkDir.
        testenv::WriteFile("page.html", c.text);
        const Rendered r = Render("page.html", c.values, c.headers);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.bytes, c.expected);
    }
}

TEST_F(OutputGeneratorTest, FailsWithoutWritingAByte) {
    testenv::WriteFile("page.html", "text\n");
    // A missing file, a null path and a missing table each make ConstructOutputFromTemplate fail.
    // Nothing is written in any of them, not even the headers that were requested.
    for (const Rendered& r : {Render("missing.html", {}, true), Render(nullptr, {}, true),
                              Render("page.html", {}, true, /*withTable=*/false)}) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.bytes, "");
    }
}

// A derived generator sees each literal run and each value as its own write, with the empty
// ones left out, and the names the tags are looked up by.
class RecordingGenerator : public OutputGenerator {
public:
    std::vector<std::string> writes;
    std::vector<std::string> names;

protected:
    // The name is recorded before the base class looks it up and writes its value.
    void HandleTag(const char* name) override {
        names.emplace_back(name);
        OutputGenerator::HandleTag(name);
    }
    // Overriding WriteOutput keeps everything in memory, so this generator needs no socket.
    void WriteOutput(const char* text, int length) override { writes.emplace_back(text, static_cast<std::size_t>(length)); }
};

TEST_F(OutputGeneratorTest, StreamsEachRunAndValueAsFound) {
    testenv::WriteFile("page.html", "a[%t%][%none%]b\n[%t%]\n");
    VqLookupTable table;
    table.Insert("t", "T");
    RecordingGenerator generator;
    generator.setTable(&table);
    generator.setTemplate("page.html");
    ASSERT_TRUE(generator.ConstructOutputFromTemplate());
    EXPECT_EQ(generator.names, (std::vector<std::string>{"t", "none", "t"}));
    // The absent "none" tag produces no write, and "b\n" arrives as a single run because the
    // literal text up to the next tag is written together.
    EXPECT_EQ(generator.writes, (std::vector<std::string>{"a", "T", "b\n", "T", "\n"}));
}

TEST_F(OutputGeneratorTest, KeepsItsOwnCopyOfTheTemplatePath) {
    OutputGenerator generator;
    EXPECT_EQ(generator.getTemplate(), nullptr);
    std::string path = "page.html";
    generator.setTemplate(path.c_str());
    // Reassigning path may overwrite its old buffer, so the check below passes only if setTemplate
    // kept a copy of the string.
    path = "other.html";
    EXPECT_STREQ(generator.getTemplate(), "page.html");
    // Passing nullptr clears the stored template, and getTemplate then returns null as it did on a
    // new generator.
    generator.setTemplate(nullptr);
    EXPECT_EQ(generator.getTemplate(), nullptr);
}

}  // namespace
