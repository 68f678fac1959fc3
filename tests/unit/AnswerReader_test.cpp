/*
 * Tests AnswerReader, which takes an answer chunk by chunk and writes what it keeps into a
 * TextStream sink. Each chunk arrives in a vector whose last element is a spare byte. FeedChunks
 * plays the read loop: it stops at the first verdict other than More, and calls OnEnd only when
 * every chunk returned More. The cases show several behaviours. A first chunk that starts with an
 * HTTP status line and reaches an empty line has its head dropped. The 403, 407 and 502 refusals
 * are decided only from that head text. A non-raw reader ends its text at the first zero byte and
 * adds one terminator. A raw reader keeps every byte.
 */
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
    // Everything the reader wrote; when not raw, this ends with the single '\0' added at the end
    // of the answer.
    std::string sink;
    // The verdict from the last OnChunk, or from OnEnd when every chunk returned More.
    Verdict last = Verdict::More;
};

// With no chunks, only OnEnd runs: the sink then holds just the terminator when not raw, and
// nothing when raw.
Feed FeedChunks(const std::vector<std::string>& chunks, bool raw) {
    TextStream sink;
    AnswerReader reader(&sink, raw);
    Feed out;
    for (const std::string& c : chunks) {
        // The reader treats the last element as spare rather than data, so "HTTP" travels as 5
        // bytes of which 4 are text.
        std::vector<char> buffer(c.begin(), c.end());
        buffer.push_back('#');  // the spare byte, overwritten by the terminator
        out.last = reader.OnChunk(buffer);
        // A refusal ends the feed, so later chunks are never offered, as the real loop would stop
        // reading.
        if (out.last != Verdict::More) break;
    }
    // OnEnd is reached only when the answer was not refused; a refused answer leaves the sink
    // empty.
    if (out.last == Verdict::More) out.last = reader.OnEnd();
    out.sink = sink.Data();
    return out;
}

// A refusal counts only while the head is being read. The head may be split across chunks, as in
// "40" followed by "7 ...". Once the head has ended, or when the text did not start with a status
// line, "HTTP/1.1 403" is plain text.
TEST(AnswerReader, Chunks) {
    // Appended to each expected non-raw sink as the terminator written once at the end, not once
    // per chunk.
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
        {"refusal in a later chunk is text", {"hello ", "HTTP/1.1 403 Forbidden"}, false, Verdict::More,
         "hello HTTP/1.1 403 Forbidden" + nul},
        {"refusal in the body is text", {"HTTP/1.1 200 OK\r\n\r\nab", "HTTP/1.1 403 x"}, false, Verdict::More,
         "abHTTP/1.1 403 x" + nul},
        {"head in pieces", {"HT", "TP/1.1 200 OK\r\nX: y\r", "\n\r\nbody"}, false, Verdict::More, "body" + nul},
        {"refusal head in pieces", {"HTTP/1.0 40", "7 Proxy Authentication Required\r\n\r\n"}, false,
         Verdict::CredentialsRequired, ""},
        {"refusal not at start is text", {"x HTTP/1.1 403"}, false, Verdict::More, "x HTTP/1.1 403" + nul},
        {"zero byte cuts text", {"ab" + nul + "cd"}, false, Verdict::More, "ab" + nul},
        {"raw keeps every byte", {"HTTP/1.1 403\r\n\r\nab" + nul + "cd"}, true, Verdict::More,
         "HTTP/1.1 403\r\n\r\nab" + nul + "cd"},
        {"short chunk", {"HTTP"}, false, Verdict::More, "HTTP" + nul},
        {"empty answer", {}, false, Verdict::More, nul},
        {"empty answer raw", {}, true, Verdict::More, ""},
    };
    for (const Case& c : cases) {
        // Names the failing case in gtest's output, since every case shares the two expectations
        // below.
        SCOPED_TRACE(c.name);
        const Feed f = FeedChunks(c.chunks, c.raw);
        EXPECT_EQ(f.last, c.verdict);
        EXPECT_EQ(f.sink, c.sink);
    }
}

// 64000 data bytes plus the spare byte. The '\0' goes into the caller's spare byte, while the sink
// holds exactly the 64000 data bytes, because OnEnd is never called here.
TEST(AnswerReader, FullChunkIsTerminatedInTheSpareByte) {
    std::vector<char> buffer(64000 + 1, 'a');
    TextStream sink;
    AnswerReader reader(&sink, false);
    EXPECT_EQ(reader.OnChunk(buffer), Verdict::More);
    EXPECT_EQ(buffer.back(), '\0');
    EXPECT_EQ(sink.Data().size(), 64000u);
    // A reader with a null sink still takes the chunk and answers More.
    AnswerReader discarding(nullptr, false);
    EXPECT_EQ(discarding.OnChunk(buffer), Verdict::More);
}

// The cap counts kept body bytes, not the head. The 19-byte head plus 10 'a' fits a cap of 10, and
// the next byte 'b' makes 11, which gives TooLarge.
TEST(AnswerReader, WhatIsKeptIsBounded) {
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    TextStream sink;
    AnswerReader capped(&sink, false, 10);
    std::vector<char> fits(head.begin(), head.end());
    fits.insert(fits.end(), 10, 'a');
    fits.push_back('#');
    EXPECT_EQ(capped.OnChunk(fits), Verdict::More);
    std::vector<char> over{'b', '#'};
    EXPECT_EQ(capped.OnChunk(over), Verdict::TooLarge);

    // No sink and the default cap. The head gets a status line, then 10-byte "X-Pad" lines that
    // never reach an empty line, so HeadTooLong must come within 100000 chunks, about 1 MB.
    AnswerReader endlessHead(nullptr, false);
    std::string line = "HTTP/1.1 200 OK\r\n";
    Verdict verdict = Verdict::More;
    for (int i = 0; i < 100000 && verdict == Verdict::More; ++i) {
        std::vector<char> chunk(line.begin(), line.end());
        chunk.push_back('#');
        verdict = endlessHead.OnChunk(chunk);
        line = "X-Pad: y\r\n";
    }
    EXPECT_EQ(verdict, Verdict::HeadTooLong);
}

// CutShort is read after OnEnd. It is true when a Content-Length header (name matched in any case)
// announced more body than arrived, in raw mode too, and when a head starting with a status line
// never ended. It is false when no length was given and for bare text.
TEST(AnswerReader, CutShortAgainstWhatWasAnnounced) {
    struct Case {
        std::vector<std::string> chunks;
        bool raw;
        bool cut;
    } cases[] = {
        {{"HTTP/1.1 200 OK\r\ncontent-LENGTH: 10\r\n\r\n12345"}, false, true},
        {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345", "67890"}, false, false},
        {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345", "67890"}, true, false},
        {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n1234"}, true, true},
        {{"HTTP/1.1 200 OK\r\n\r\nno length"}, false, false},
        {{"HTTP/1.1 200 OK\r\nServer: x"}, false, true},
        {{"StatusCode=200"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunks.front());
        TextStream sink;
        AnswerReader reader(&sink, c.raw);
        for (const std::string& text : c.chunks) {
            std::vector<char> chunk(text.begin(), text.end());
            chunk.push_back('#');
            reader.OnChunk(chunk);
        }
        // OnEnd closes the answer so CutShort can compare what arrived with what was announced.
        reader.OnEnd();
        EXPECT_EQ(reader.CutShort(), c.cut);
    }
}

}  // namespace
