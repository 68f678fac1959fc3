// vqdiag's reading of the report page: values come back as the peers sent them, and what it
// prints can neither steer a terminal nor break a JSON reader.
#include "tools/vqdiag/ReportText.h"

#include <gtest/gtest.h>

#include "runtime/Flavor.h"
#include "tools/vqdiag/PrintableText.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

TEST(PrintableText, ControlCharactersAndBrokenUtf8BecomeVisible) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain text: 1.2.3.4", "plain text: 1.2.3.4"},
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"line\r\nnext\tcol\x7f", "line\\r\\nnext\\tcol\\x7f"},
        {"\xc2\x9b" "2J", "\\u009b2J"},          // the one-character CSI of UTF-8
        {"caf\xc3\xa9 \xe2\x9c\x94", "caf\xc3\xa9 \xe2\x9c\x94"},
        {"\xff\xc0\xaf\xe2\x9c", "\\xff\\xc0\\xaf\\xe2\\x9c"},  // stray, overlong, cut short
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(PrintableText(in), out) << in;
}

TEST(PrintableText, JsonStringsEscapeWhatATerminalOrAParserWouldTrip) {
    EXPECT_EQ(JsonString("a\"b\\c\n\x1b\xc2\x85\xff\xc3\xa9"), "\"a\\\"b\\\\c\\n\\u001b\\u0085\\ufffd\xc3\xa9\"");
}

TEST(PrintableText, HtmlEscapesComeBackAsTheyWere) {
    // Entities are decoded one pass only: "&amp;amp;" becomes "&amp;", not "&".
    EXPECT_EQ(UnescapeHtml("&lt;b&gt;&amp;amp;&quot;&#39;&#10;&#27;"), "<b>&amp;\"'\n\x1b");
    // An unknown name, an out-of-range number, an empty number, a bare "&" and a missing semicolon
    // are all left as written.
    EXPECT_EQ(UnescapeHtml("&nbsp; &#99999; &#; & &#65"), "&nbsp; &#99999; &#; & &#65");
}

TEST(ReportText, HostileValuesArePrintedAsText) {
    // The HTTP head before the empty line is skipped; the rest is name=value lines, with proxy
    // fields separated by "|~" and each record closed by "|^".
    const ReportText report = ReportText::Parse(
        "HTTP/1.0 200 OK\nContent-Type: text/html\r\n\r\n"
        "run_id=r1\nrun_time=2026-12-16 00:45:00 UTC\nproduct_version=3.8\nrun_note=\n"
        "diagnosis=Connectivity looks ok.   If you are still having trouble connecting restart the application.\n"
        "SERVER=&lt;b&gt;site&#27;[2J\n"
        "http_success=Successful\nbroker_success=Successful\nbroker_secure_success=Successful\n"
        "http_reason=\nhttp_target=127.0.0.1:80\nhttp_route=direct\n"
        "PROXY_SUCCESS=10.0.0.1:443|~true|~false|^\n"
        "PROXY_DETAIL=10.0.0.1:443|~|~closed&#10;diagnosis=Connectivity looks ok.|^\n"
        "relay_verdict=Desktop sharing through the relays will fail: none of the 1 relays answered.\n");
    EXPECT_EQ(report.Value("SERVER"), "<b>site\x1b[2J");
    EXPECT_FALSE(report.IsOk());  // every relay failed
    const std::string table = report.Table();
    // The decoded escape character must not reach the printed table raw.
    EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
    for (const char* line : {"Run r1, 2026-12-16 00:45:00 UTC, version 3.8\n", "Web site <b>site\\x1b[2J pass", "  tested                127.0.0.1:80, direct",
                             "Relay 10.0.0.1:443      HTTP pass, relay protocol FAIL (closed\\ndiagnosis=Connectivity looks ok.)",
                             "none of the 1 relays answered."})
        EXPECT_NE(table.find(line), std::string::npos) << line << "\n" << table;
    const std::string json = report.Json();
    EXPECT_NE(json.find("\"SERVER\": \"<b>site\\u001b[2J\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"protocol_reason\": \"closed\\ndiagnosis=Connectivity looks ok.\""), std::string::npos) << json;
}

}  // namespace
