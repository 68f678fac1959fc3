#include "runtime/net/AnswerReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/Flavor.h"
#include "runtime/net/TextStream.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using Verdict = AnswerReader::Verdict;

// Feeds chunks as the read loop does (each with its spare byte) and returns the sink's bytes.
struct Feed {
    std::string sink;
    Verdict last = Verdict::More;
};

Feed FeedChunks(const std::vector<std::string>& chunks, bool raw) {
    TextStream sink;
    AnswerReader reader(&sink, raw);
    Feed out;
    for (const std::string& c : chunks) {
        std::vector<char> buffer(c.begin(), c.end());
        buffer.push_back('#');  // the spare byte, overwritten by the terminator
        out.last = reader.OnChunk(buffer);
        if (out.last != Verdict::More) break;
    }
    if (out.last == Verdict::More) reader.OnEnd();
    out.sink = sink.Data();
    return out;
}

TEST(AnswerReader, Chunks) {
    const std::string nul(1, '\0');
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        bool raw;
        Verdict verdict;
        std::string sink;
    } cases[] = {
        {"header removed, second chunk whole", {"HTTP/1.1 200 OK\r\nX: y\r\n\r\nStatus", "HTTP/1 more"}, false,
         Verdict::More, "StatusHTTP/1 more" + nul},
        {"bare text server", {"StatusCode=200\r\n"}, false, Verdict::More, "StatusCode=200\r\n" + nul},
        {"status chunk without empty line", {"HTTP/1.0 200 OK\r\nX: y"}, false, Verdict::More,
         "HTTP/1.0 200 OK\r\nX: y" + nul},
        {"403 in the body", {"HTTP/1.1 200 OK\r\n\r\nsee HTTP/1.1 403"}, false, Verdict::Forbidden, ""},
        {"407", {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n"}, false, Verdict::CredentialsRequired, ""},
        {"502", {"HTTP/1.1 502 Bad Gateway\r\n\r\n"}, false, Verdict::ProxyError, ""},
        {"407 before 403", {"HTTP/1.1 403 x HTTP/1.1 407"}, false, Verdict::CredentialsRequired, ""},
        {"refusal in a later chunk is text", {"hello ", "HTTP/1.1 403 Forbidden"}, false, Verdict::Forbidden,
         "hello "},
        {"refusal not at start is text", {"x HTTP/1.1 403"}, false, Verdict::More, "x HTTP/1.1 403" + nul},
        {"zero byte cuts text", {"ab" + nul + "cd"}, false, Verdict::More, "ab" + nul},
        {"raw keeps every byte", {"HTTP/1.1 403\r\n\r\nab" + nul + "cd"}, true, Verdict::More,
         "HTTP/1.1 403\r\n\r\nab" + nul + "cd"},
        {"short chunk", {"HTTP"}, false, Verdict::More, "HTTP" + nul},
        {"empty answer", {}, false, Verdict::More, nul},
        {"empty answer raw", {}, true, Verdict::More, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Feed f = FeedChunks(c.chunks, c.raw);
        EXPECT_EQ(f.last, c.verdict);
        EXPECT_EQ(f.sink, c.sink);
    }
}

TEST(AnswerReader, FullChunkIsTerminatedInTheSpareByte) {
    std::vector<char> buffer(64000 + 1, 'a');
    TextStream sink;
    AnswerReader reader(&sink, false);
    EXPECT_EQ(reader.OnChunk(buffer), Verdict::More);
    EXPECT_EQ(buffer.back(), '\0');
    EXPECT_EQ(sink.Data().size(), 64000u);
    AnswerReader discarding(nullptr, false);
    EXPECT_EQ(discarding.OnChunk(buffer), Verdict::More);
}

}  // namespace
