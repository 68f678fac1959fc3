#pragma once

#include <span>

class TextStream;

// What the read loop makes of each received chunk: the answer's body goes to the sink, and a
// status chunk of a proxy's refusal ends the answer.
class AnswerReader {
public:
    enum class Verdict { More, CredentialsRequired, Forbidden, ProxyError };

    // A null sink keeps nothing.
    AnswerReader(TextStream* sink, bool raw) : m_sink(sink), m_raw(raw) {}

    // chunk holds the received bytes followed by one spare byte, which becomes the terminator.
    Verdict OnChunk(std::span<char> chunkWithSpare);
    // The peer ended the answer.
    void OnEnd();

private:
    TextStream* m_sink;
    bool m_raw;
};
