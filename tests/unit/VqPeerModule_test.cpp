/*
 * Exercises VqPeerModule through TestPeer, a minimal subclass. The areas covered are parsing query
 * and response text into key/value pairs, URL decoding and other text codecs, the HTTP answers the
 * module builds, sending over a socket, file queries, help-page paths, the cached identity objects
 * and the log mask. The whole binary runs inside the folder set up by the global PrivateWorkDir
 * environment, and tests that touch settings or files also switch into a scoped folder. Heap text
 * returned by the module is wrapped in Text so it is released with std::free.
 */
#include "framework/VqPeerModule.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/LogMask.h"
#include "framework/VqLookupTable.h"
#include "platform/Sockets.h"
#include "runtime/tagREQUEST.h"
#include "runtime/Flavor.h"
#include "runtime/VqDevice.h"
#include "runtime/VqDomain.h"
#include "runtime/VqSettings.h"
#include "runtime/VqUser.h"
#include "runtime/net/TextStream.h"
#include "runtime/net/VqJspResponse.h"
#include "tests/unit/PrivateWorkDir.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

// Registered during static initialisation. gtest takes ownership of the environment and runs its
// set-up before any test, and the variable exists only for that side effect.
[[maybe_unused]] ::testing::Environment* const kPrivateWorkDir =
    ::testing::AddGlobalTestEnvironment(new testenv::PrivateWorkDir);

using Pairs = std::vector<std::pair<std::string, std::string>>;

class TestPeer : public VqPeerModule {
public:
    // Execute is overridden only so TestPeer can be instantiated; it returns nullptr and does
    // nothing.
    char* Execute(char*, void*) override { return nullptr; }
    using VqPeerModule::SetRequestObj;

    Pairs Params() {
        Pairs out;
        // Collects every parsed pair in stored order, so a test can compare a whole parse result
        // at once.
        for (int i = 0; i < GetNumQueryParams(); ++i) out.emplace_back(GetCgiKey(i), GetCgiValue(i));
        return out;
    }
};

// The tests release the text returned by URLDecode, GetCgiErrorReturn and GetRedirectURL with
// std::free, so this deleter calls free rather than delete.
struct FreeText {
    void operator()(char* p) const { std::free(p); }
};
using Text = std::unique_ptr<char, FreeText>;

// ManyPairs(2, "&") gives k0=v0&k1=v1&. Every pair, the last included, is followed by the
// separator, which matters to ParseResponse because it drops an unterminated last pair.
std::string ManyPairs(int n, const char* separator) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "k" + std::to_string(i) + "=v" + std::to_string(i) + separator;
    return text;
}

// ---------------------------------------------------------------- request parameters

TEST(VqPeerModuleParse, SplitsPairsByTheScanRules) {
    struct Case {
        const char* text;
        Pairs expected;
    };
    // Pairs split on '&', and the key splits from the value at the last '=', so a=b=c gives key
    // a=b. A part with no '=' is a key with an empty value, and each extra or trailing '&' adds an
    // empty pair. Escapes stay encoded, and a newline is ordinary text here.
    const Case cases[] = {
        {"operation=http&server=host1", {{"operation", "http"}, {"server", "host1"}}},
        {"flag&x=1", {{"flag", ""}, {"x", "1"}}},
        {"a=1&", {{"a", "1"}, {"", ""}}},
        {"a=b=c", {{"a=b", "c"}}},
        {"a=1&&b=2", {{"a", "1"}, {"", ""}, {"b", "2"}}},
        {"target=a%20b+c", {{"target", "a%20b+c"}}},
        {"=v&k=", {{"", "v"}, {"k", ""}}},
        {"&", {{"", ""}, {"", ""}}},
        {"x=1\ny=2", {{"x=1\ny", "2"}}},
    };
    for (const Case& c : cases) {
        TestPeer peer;
        peer.ParseString(c.text);
        EXPECT_EQ(peer.Params(), c.expected) << c.text;
    }
}

TEST(VqPeerModuleParse, KeepsTheFirstHundredPairs) {
    TestPeer peer;
    peer.ParseString(ManyPairs(150, "&").c_str());
    // Pairs past kMaxParams are dropped silently; the check on k100 shows the 101st pair is gone.
    ASSERT_EQ(peer.GetNumQueryParams(), VqPeerModule::kMaxParams);
    EXPECT_STREQ(peer.GetCgiKey(99), "k99");
    EXPECT_STREQ(peer.GetCgiValue(99), "v99");
    EXPECT_EQ(peer.GetCgiValue("k100"), nullptr);
}

TEST(VqPeerModuleParse, LookupIgnoresCaseAndReturnsTheFirstMatch) {
    TestPeer peer;
    peer.ParseString("Mode=first&MODE=second&operation=http");
    // Lookup by name ignores case. With Mode and MODE both present, the earlier one wins.
    EXPECT_STREQ(peer.GetCgiValue("OPERATION"), "http");
    EXPECT_STREQ(peer.GetCgiValue("mode"), "first");
    EXPECT_EQ(peer.GetCgiValue("absent"), nullptr);
    EXPECT_EQ(peer.GetCgiValue(static_cast<const char*>(nullptr)), nullptr);
    // An index below zero, or at or beyond the count, gives nullptr for both key and value.
    for (int index : {-1, 3, 100}) {
        EXPECT_EQ(peer.GetCgiValue(index), nullptr) << index;
        EXPECT_EQ(peer.GetCgiKey(index), nullptr) << index;
    }
}

TEST(VqPeerModuleParse, EmptyTextKeepsThePreviousRequest) {
    TestPeer peer;
    peer.ParseString("a=1&b=2");
    // Empty or null text is ignored, so the earlier request's pairs remain. Only non-empty text
    // replaces them.
    peer.ParseString("");
    peer.ParseString(nullptr);
    EXPECT_EQ(peer.Params(), (Pairs{{"a", "1"}, {"b", "2"}}));
    peer.ParseString("c=3");
    EXPECT_EQ(peer.Params(), (Pairs{{"c", "3"}}));
}

// ---------------------------------------------------------------- codecs

TEST(VqPeerModuleCodec, URLDecode) {
    struct Case {
        const char* text;
        bool keepSeparators;
        std::string expected;  // up to the first NUL of the result
    };
    // keepSeparators keeps only upper-case %3D and %26 encoded; lower-case %3d is still decoded. A
    // plus becomes a space. An escape cut short at the end uses the digits present (%2 gives byte
    // 2), and a lone trailing % is dropped. A bad second digit keeps the first digit's value (%4G
    // gives byte 4). A bad first digit leaves a NUL, so ab%G1cd reads as ab.
    const Case cases[] = {
        {"a%20b", false, "a b"},
        {"x%3Dy%26z", true, "x%3Dy%26z"},
        {"x%3Dy%26z", false, "x=y&z"},
        {"x%3dy", true, "x=y"},
        {"a+b%2", false, "a b\x02"},
        {"%41%62%e9", false, "Ab\xe9"},
        {"http%3A%2F%2Fhost%2Fpage.htm", false, "http://host/page.htm"},
        {"100%", false, "100"},
        {"ab%G1cd", false, "ab"},
        {"%4Gxy", false, "\x04xy"},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        Text decoded(VqPeerModule::URLDecode(c.text, c.keepSeparators));
        ASSERT_NE(decoded, nullptr) << c.text;
        EXPECT_EQ(std::string(decoded.get()), c.expected) << c.text << " keep=" << c.keepSeparators;
    }
    // A null input gives nullptr rather than an empty string.
    EXPECT_EQ(VqPeerModule::URLDecode(nullptr, false), nullptr);
}

TEST(VqPeerModuleCodec, UnEscAndEsc2Char) {
    // UnEsc decodes in place: %XX in either case, and + as a space. An incomplete escape such as
    // %2 at the end, or a lone %, stays as written.
    const std::pair<const char*, const char*> cases[] = {
        {"50%25+off%", "50% off%"}, {"%2b%2B", "++"}, {"a%2", "a%2"}, {"%41%4a", "AJ"}, {"plain", "plain"}, {"", ""},
    };
    for (const auto& [in, out] : cases) {
        std::string text = in;
        VqPeerModule::UnEsc(text.data());
        EXPECT_STREQ(text.c_str(), out) << in;
    }
    // Esc2Char reads exactly two hex digits in either case; ff checks the top of the byte range.
    EXPECT_EQ(VqPeerModule::Esc2Char("2B"), '+');
    EXPECT_EQ(VqPeerModule::Esc2Char("2b"), '+');
    EXPECT_EQ(VqPeerModule::Esc2Char("ff"), '\xff');
    // Null input is accepted and leaves nothing to do.
    VqPeerModule::UnEsc(nullptr);
}

TEST(VqPeerModuleCodec, Replace) {
    struct Case {
        const char* source;
        const char* find;
        const char* replacement;
        const char* expected;
    };
    // Matches are replaced left to right without overlap: in aaa, the first two letters match aa
    // and become b, and the last a stays. An empty find leaves the source unchanged.
    const Case cases[] = {
        {"a-b-c", "-", "--", "a--b--c"}, {"abc", "x", "y", "abc"},   {"abc", "", "y", "abc"},
        {"aaa", "aa", "b", "ba"},        {"abab", "ab", "", ""},      {"xab", "ab", "Q", "xQ"},
        {"", "a", "b", ""},              {"<v>", "<v>", "1.0", "1.0"},
    };
    for (const Case& c : cases) {
        // Both overloads must agree. One returns a std::string; the other writes into a caller's
        // buffer, here 64 bytes, enough for every case.
        EXPECT_EQ(VqPeerModule::Replace(std::string_view(c.source), c.find, c.replacement), c.expected) << c.source;
        char destination[64];
        VqPeerModule::Replace(c.source, c.find, c.replacement, destination);
        EXPECT_STREQ(destination, c.expected) << c.source;
    }
}

TEST(VqPeerModuleCodec, RotString) {
    // Letters are rotated by thirteen and the result is upper-cased, so abc gives NOP and NOP
    // turns back into ABC.
    EXPECT_STREQ(VqPeerModule::RotString("Hello, World"), "URYYB, JBEYQ");
    EXPECT_STREQ(VqPeerModule::RotString("abc"), "NOP");
    EXPECT_STREQ(VqPeerModule::RotString("NOP"), "ABC");
    // The ASCII characters just outside A-Z and a-z, and digits, pass through unchanged, which
    // checks the range edges.
    EXPECT_STREQ(VqPeerModule::RotString("@[`{09"), "@[`{09");
    EXPECT_STREQ(VqPeerModule::RotString(nullptr), "");
    // Input longer than the buffer is cut to kRotBufferSize - 1 characters, all of them rotated.
    const std::string longText(300, 'a');
    EXPECT_EQ(std::string(VqPeerModule::RotString(longText.c_str())),
              std::string(VqPeerModule::kRotBufferSize - 1, 'N'));
}

TEST(VqPeerModuleCodec, FormatDateAndTime) {
    // TZ is set to UTC and tzset rereads it, so local-time formatting gives the same text on any
    // machine.
    testenv::ScopedEnv tz("TZ", "UTC");
    ::tzset();
    char out[VqPeerModule::kTimeTextSize];
    // FormatDate writes an empty string for zero or negative times.
    VqPeerModule::FormatDate(0, out);
    EXPECT_STREQ(out, "");
    VqPeerModule::FormatDate(-5, out);
    EXPECT_STREQ(out, "");
    VqPeerModule::FormatDate(1087826587, out);  // 2004-06-21 14:03:07 UTC
    // The date is written as month, day and two-digit year, separated by dots.
    EXPECT_STREQ(out, "06.21.04");
    VqPeerModule::FormatTime(1087826587, out);
    EXPECT_STREQ(out, "2004-06-21 14:03:07");
    // FormatTime has no zero guard, so 0 formats as the epoch.
    VqPeerModule::FormatTime(0, out);
    EXPECT_STREQ(out, "1970-01-01 00:00:00");
}

// ---------------------------------------------------------------- answers

TEST(VqPeerModuleAnswer, ErrorReturn) {
    TestPeer peer;
    // The status line is always 200 OK. The real code travels in a Status header, and the message
    // is wrapped in an html element.
    Text text(peer.GetCgiErrorReturn("Not here", 404));
    EXPECT_STREQ(text.get(), "HTTP/1.0 200 OK\nStatus: 404\n\n<html>Not here</html>\n");
    const std::string huge(10000, 'm');
    Text cut(peer.GetCgiErrorReturn(huge.c_str(), 500));
    // An overlong message is cut so that the whole answer is kErrorTextSize - 1 characters.
    EXPECT_EQ(std::string(cut.get()).size(), VqPeerModule::kErrorTextSize - 1);
}

TEST(VqPeerModuleAnswer, RedirectURL) {
    const std::string prefix = "HTTP/1.0 302 Found\nLocation: ";
    struct Case {
        const char* request;
        const char* location;
        std::string expected;
    };
    // The decoded target parameter wins over the location argument. An empty or missing target
    // falls back to the argument, and with neither the result is an empty string. Every non-empty
    // result ends in a question mark. Decoding comes first, so an encoded CR or LF cuts the target
    // at the line break.
    const Case cases[] = {
        {"target=http%3A%2F%2Fhost%2Fpage.htm", nullptr, prefix + "http://host/page.htm?"},
        {"target=http%3A%2F%2Fhost%2Fpage.htm", "/other", prefix + "http://host/page.htm?"},
        {"x=1", "/diag/result.htm", prefix + "/diag/result.htm?"},
        {"target=", "/fallback", prefix + "/fallback?"},
        {"x=1", nullptr, ""},
        // A decoded line break would start a header of the request's choosing.
        {"target=/ok%0D%0ASet-Cookie:%20a%3Db", nullptr, prefix + "/ok?"},
        {"target=/ok%0ASet-Cookie:%20a%3Db", nullptr, prefix + "/ok?"},
    };
    for (const Case& c : cases) {
        TestPeer peer;
        peer.ParseString(c.request);
        Text text(peer.GetRedirectURL(c.location));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text.get()), c.expected) << c.request;
    }

    TestPeer peer;
    // A 401-character target is cut so that the answer fills kRedirectTextSize - 1 characters,
    // still starting with the prefix and still ending in the question mark.
    peer.ParseString(("target=/" + std::string(400, 'p')).c_str());
    Text text(peer.GetRedirectURL(nullptr));
    const std::string cut = text.get();
    EXPECT_EQ(cut.size(), VqPeerModule::kRedirectTextSize - 1);
    EXPECT_EQ(cut.rfind(prefix + "/ppp", 0), 0u);
    EXPECT_EQ(cut.back(), '?');
}

TEST(VqPeerModuleAnswer, ParseResponse) {
    struct Case {
        const char* text;
        Pairs expected;
    };
    // Pairs end at '&' or a newline, and a pair with no terminator after it is dropped, so
    // alias=bob without a newline is lost. The blank line of a double newline gives one empty
    // pair. A repeated key replaces the value in its first slot. Values are stored unmasked, since
    // masking applies only to the log.
    const Case cases[] = {
        {"vqstatus=200&alias=bob\n\n", {{"vqstatus", "200"}, {"alias", "bob"}, {"", ""}}},
        {"vqstatus=200&alias=bob", {{"vqstatus", "200"}}},
        {"a=1\nb=2&a=3\n", {{"a", "3"}, {"b", "2"}}},
        {"flag&k=x=y\n", {{"flag", ""}, {"k=x", "y"}}},
        {"password=secret&password2=other\n", {{"password", "secret"}, {"password2", "other"}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        VqLookupTable table;
        VqPeerModule::ParseResponse(c.text, &table);
        Pairs got;
        for (int i = 0; i < table.GetCount(); ++i) got.emplace_back(table.GetEntry(i)->GetTag(), table.GetEntry(i)->GetValue());
        EXPECT_EQ(got, c.expected) << c.text;
    }

    // The kMaxParams cap applies here too, and null text or a null table is ignored.
    VqLookupTable many;
    VqPeerModule::ParseResponse(ManyPairs(150, "\n").c_str(), &many);
    EXPECT_EQ(many.GetCount(), VqPeerModule::kMaxParams);
    VqPeerModule::ParseResponse(nullptr, &many);
    VqPeerModule::ParseResponse("a=1\n", nullptr);
}

TEST(VqPeerModuleAnswer, MakeContentEntryKeepsTheList) {
    testenv::ScopedWorkDir dir;
    // A settings file with no ContentVersions entry, so the list starts empty.
    testenv::WriteFile("qix.ini", "[Tembrix]\nLogLevel=0\n");
    TestPeer peer;
    VqSettings* settings = VqSettings::GetInstance();
    char value[VqPeerModule::kContentListSize];
    auto read = [&](const char* key) {
        settings->GetSetting(key, "unset", value);
        return std::string(value);
    };

    // Each call stores name = version as a setting and appends the name to the comma-separated
    // ContentVersions list unless the name is already there.
    peer.MakeContentEntry("slides", "3");
    EXPECT_EQ(read("ContentVersions"), "slides");
    peer.MakeContentEntry("notes", "1");
    EXPECT_EQ(read("ContentVersions"), "slides,notes");
    // A repeated name updates its version but is not listed twice.
    peer.MakeContentEntry("slides", "4");
    EXPECT_EQ(read("ContentVersions"), "slides,notes");
    EXPECT_EQ(read("slides"), "4");
    EXPECT_EQ(read("notes"), "1");
    // A name inside a longer listed name counts as listed.
    peer.MakeContentEntry("note", "9");
    EXPECT_EQ(read("ContentVersions"), "slides,notes");
    // The version is still stored for a name left off the list.
    EXPECT_EQ(read("note"), "9");
    // The list never grows past 255 characters.
    const std::string big(250, 'b');
    peer.MakeContentEntry(big.c_str(), "1");
    // slides,notes is 12 characters, and a comma plus 250 more would pass 255, so the name is not
    // added.
    EXPECT_EQ(read("ContentVersions"), "slides,notes");
}

// ---------------------------------------------------------------- sending

TEST(VqPeerModuleAnswer, JspDetailsFlagWhatIsMissing) {
    TextStream stream;
    // Details holds its own &-separated pairs, which GetJspDetails looks up by key.
    stream.AppendText("StatusCode=200\r\nA=x\r\nB=y\r\nDetails=a=1&b=2\r\n");
    VqJspResponse response;
    ASSERT_EQ(response.BuildResponse(stream), 0);
    TestPeer peer;
    // A null response gives nullptr without raising the missing flag. Only a lookup that finds no
    // key raises it.
    EXPECT_EQ(peer.GetJspDetails(nullptr, "a"), nullptr);
    EXPECT_FALSE(peer.IsDetailsMissing());
    EXPECT_STREQ(peer.GetJspDetails(&response, "b"), "2");
    EXPECT_FALSE(peer.IsDetailsMissing());
    EXPECT_EQ(peer.GetJspDetails(&response, "c"), nullptr);
    EXPECT_TRUE(peer.IsDetailsMissing());
}

TEST(VqPeerModuleSend, DeliversALargeBufferInOrderThroughASmallSendBuffer) {
    platform::sockets::OwnedSocket sender;
    platform::sockets::OwnedSocket receiver;
    ASSERT_TRUE(platform::sockets::Pair(sender, receiver));
    const int small = 4096;
    // A 4096-byte send buffer forces the 10000 bytes out in several partial writes, so SendBuffer
    // must keep sending until all are delivered.
    ASSERT_TRUE(platform::sockets::SetOption(sender.Get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small));
    std::string sent(10000, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 26);

    std::string received;
    // The reader drains the socket at the same time; without it the sender would block once the
    // buffers fill. It stops when Receive returns 0 or less.
    std::thread reader([&] {
        char chunk[1024];
        for (long n; (n = platform::sockets::Receive(receiver.Get(), chunk, sizeof chunk, false)) > 0;) {
            received.append(chunk, static_cast<std::size_t>(n));
        }
    });
    TestPeer peer;
    tagREQUEST request{};
    request.m_socket = static_cast<std::uint32_t>(sender.Get());
    peer.SetRequestObj(&request);
    // SendBuffer returns 1 on success and 0 on failure.
    EXPECT_EQ(peer.SendBuffer(sent.data(), sent.size()), 1);
    // Closing the sending end ends the reader's loop, so join can return.
    sender.Reset();
    reader.join();
    EXPECT_EQ(received, sent);
}

TEST(VqPeerModuleSend, FailuresReturnZero) {
    platform::sockets::OwnedSocket ours;
    platform::sockets::OwnedSocket theirs;
    ASSERT_TRUE(platform::sockets::Pair(ours, theirs));
    // Sending has ended: an error, not SIGPIPE.
    platform::sockets::ShutdownSend(ours.Get());
    EXPECT_EQ(VqPeerModule::SendBuffer("data", 4, static_cast<int>(ours.Get())), 0);
    // An invalid socket fails. A zero-length send returns 1 even on an invalid socket, since there
    // is nothing to send.
    EXPECT_EQ(VqPeerModule::SendBuffer("data", 4, -1), 0);
    EXPECT_EQ(VqPeerModule::SendBuffer("data", 0, -1), 1);
    TestPeer noRequest;
    // The member overload takes its socket from the request object; with no request set it returns
    // 0.
    EXPECT_EQ(noRequest.SendBuffer("data", 4), 0);
}

// ---------------------------------------------------------------- files

TEST(VqPeerModuleFiles, SizesDatesAndDigest) {
    testenv::ScopedWorkDir dir;
    testenv::WriteFile("my file.txt", std::string(1234, 'x'));
    testenv::WriteFile("abc.txt", "abc");
    TestPeer peer;

    EXPECT_EQ(peer.VqGetFileSize("my file.txt"), 1234);
    // A missing file or a null name reads as size 0, the same as an empty file.
    EXPECT_EQ(peer.VqGetFileSize("missing.txt"), 0);
    EXPECT_EQ(peer.VqGetFileSize(static_cast<const char*>(nullptr)), 0);

    int size = -1;
    char modified[32] = "untouched";
    // The name is URL-decoded first (%2E, %20). On failure the errno value is returned, and size
    // and date are left as they were.
    EXPECT_EQ(peer.VqGetFileModifyDateAndSize("missing%2Etxt", size, modified), ENOENT);
    EXPECT_EQ(size, -1);
    EXPECT_STREQ(modified, "untouched");
    // The expected date text is the modification time as whole seconds since the Unix epoch, in
    // decimal.
    const auto mtime = std::filesystem::last_write_time("my file.txt");
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(mtime).time_since_epoch());
    EXPECT_EQ(peer.VqGetFileModifyDateAndSize("my%20file.txt", size, modified), 0);
    EXPECT_EQ(size, 1234);
    EXPECT_EQ(std::string(modified), std::to_string(seconds.count()));

    char digest[65];
    // The expected 64 hex digits are the well-known SHA-256 digest of abc; the buffer holds them
    // plus the terminator.
    peer.PerformDigestOnFile("abc.txt", digest, sizeof digest);
    EXPECT_STREQ(digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(VqPeerModuleFiles, HelpPagePathStaysInsideTheHelpFolder) {
    testenv::ScopedWorkDir dir;
    struct Case {
        const char* helpFile;
        const char* page;
        std::string expected;  // inside the help folder; empty: refused
    };
    // The folder is the help file's base name, minus a .chm extension in either case, whatever its
    // path or separator. The page may use either separator, and a #fragment, . parts and doubled
    // separators are dropped. A page that climbs out of the folder, an empty page, or a help file
    // with no base name (.., a trailing slash, null) is refused with an empty string.
    const Case cases[] = {
        {"..\\doc\\troubleshoot.chm", "proxy.htm", "troubleshoot/proxy.htm"},
        {"/opt/help/Guide.CHM", "html\\start.htm#top", "Guide/html/start.htm"},
        {"plain", "./a//b.htm", "plain/a/b.htm"},
        {"x.chm", "../../etc/passwd", ""},
        {"x.chm", "a/../../b", ""},
        {"x.chm", "", ""},
        {"..", "page.htm", ""},
        {"dir/", "page.htm", ""},
        {nullptr, "page.htm", ""},
    };
    for (const Case& c : cases) {
        // Accepted results are absolute: the current folder, then doc, the help folder and the
        // page, with the platform's separators.
        const std::string expected =
            c.expected.empty()
                ? std::string()
                : (std::filesystem::current_path() / "doc" / std::filesystem::path(c.expected).make_preferred()).string();
        EXPECT_EQ(VqPeerModule::HelpPagePath(c.helpFile, c.page), expected)
            << (c.helpFile ? c.helpFile : "(null)") << " " << c.page;
    }
}

// ---------------------------------------------------------------- identity objects

TEST(VqPeerModuleIdentity, ObjectsAreMadeOnceAndLoaded) {
    testenv::ScopedWorkDir dir;
    testenv::WriteFile("qix.ini",
                       "[Tembrix]\nDomainSID=dom-1\nBrokerSID=brk-1\nVendorSID=ven-1\nUserUID=user-1\nUserSID=0\n"
                       "DeviceSID=None\n");
    TestPeer peer;
    // Each getter creates its object on the first call, filled from the settings file, and returns
    // the same pointer afterwards.
    VqDomain* domain = peer.GetDomain();
    ASSERT_NE(domain, nullptr);
    EXPECT_EQ(peer.GetDomain(), domain);
    EXPECT_STREQ(domain->GetDomainSID(), "dom-1");
    EXPECT_STREQ(domain->GetVendorSID(), "ven-1");

    VqUser* user = peer.GetUser();
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(peer.GetUser(), user);
    EXPECT_STREQ(user->GetUID(), "user-1");

    VqDevice* device = peer.GetDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(peer.GetDevice(), device);
    // DeviceSID=None is taken literally as the SID text.
    EXPECT_STREQ(device->GetDeviceSID(), "None");
}

// ---------------------------------------------------------------- what reaches the log

TEST(LogMask, HidesPasswordsAndTheSecretHalfOfCreds) {
    // A creds value keeps only the text before its colon, and nothing after that point in the
    // whole text reaches the log. If the value has no colon, it is dropped along with the rest.
    // Keys match in any case. password and password2 values become **** up to the next & or
    // newline. Keys that only resemble them (passwordx), or that have no =, are left alone.
    const std::pair<const char*, const char*> cases[] = {
        {"operation=http&server=h", "operation=http&server=h"},
        {"operation=proxy&creds=bob:s3cret&page=x", "operation=proxy&creds=bob"},
        {"creds=bob:s3cret", "creds=bob"},
        {"a=1&creds=nocolon&b=c:d", "a=1&creds="},
        {"a=1&CREDS=bob:pw", "a=1&CREDS=bob"},
        {"password=pw1&x=1&password2=pw2\n\n", "password=****&x=1&password2=****\n\n"},
        {"alias=bob\npassword=a=b\nPassword=c\n", "alias=bob\npassword=****\nPassword=****\n"},
        {"passwordx=visible&password", "passwordx=visible&password"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(MaskSecretsForLog(in), out) << in;
}

}  // namespace
