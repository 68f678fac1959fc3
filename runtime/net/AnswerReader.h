#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>

class TextStream;

// What the read loop makes of the received bytes: the answer's body goes to the sink, and a
// proxy's refusal in the status head ends the answer. The head is gathered until it is whole,
// so an answer reads the same however the network splits it; what is kept has caps.
class AnswerReader {
public:
    enum class Verdict { More, CredentialsRequired, Forbidden, ProxyError, HeadTooLong, TooLarge };

    // A status line and headers longer than this are no answer this client reads.
    static constexpr std::size_t kMaxHeadBytes = 64 * 1024;
    static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

    // A null sink keeps nothing. More than maxKept bytes in the sink ends the answer (TooLarge).
    AnswerReader(TextStream* sink, bool raw, std::size_t maxKept = kUnlimited)
        : m_sink(sink), m_raw(raw), m_maxKept(maxKept) {}

    // chunk holds the received bytes followed by one spare byte, which becomes the terminator.
    Verdict OnChunk(std::span<char> chunkWithSpare);
    // The peer ended the answer: a head still gathering is read as it stands.
    Verdict OnEnd();

    // The status head with the bytes that came with it, as examined; empty when the answer had
    // no status head (or it is not whole yet).
    const std::string& Head() const { return m_head; }
    // Less arrived than the answer announced: its status head never ended, or fewer body bytes
    // than its Content-Length.
    bool CutShort() const { return m_headCut || (m_announced && m_bodyBytes < *m_announced); }

private:
    enum class State { Start, Body };

    Verdict Examine(bool ended);
    Verdict Keep(std::span<const char> bytes, bool asText);

    TextStream* m_sink;
    bool m_raw;
    std::size_t m_maxKept;
    State m_state = State::Start;
    std::string m_pending;
    std::string m_head;
    std::optional<std::uint64_t> m_announced;
    std::uint64_t m_bodyBytes = 0;
    bool m_headCut = false;
};
