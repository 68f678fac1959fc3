#include "runtime/net/AnswerReader.h"

#include <cstring>
#include <string_view>

#include "runtime/net/TextStream.h"

namespace {

constexpr std::string_view kStatusChunkStart = "HTTP/1";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

struct Refusal {
    std::string_view http10;
    std::string_view http11;
    AnswerReader::Verdict verdict;
};
// Examined in this order, anywhere in the status chunk.
constexpr Refusal kRefusals[] = {
    {"HTTP/1.0 407", "HTTP/1.1 407", AnswerReader::Verdict::CredentialsRequired},
    {"HTTP/1.0 403", "HTTP/1.1 403", AnswerReader::Verdict::Forbidden},
    {"HTTP/1.0 502", "HTTP/1.1 502", AnswerReader::Verdict::ProxyError},
};

}  // namespace

AnswerReader::Verdict AnswerReader::OnChunk(std::span<char> chunkWithSpare) {
    if (chunkWithSpare.empty()) return Verdict::More;
    const std::size_t count = chunkWithSpare.size() - 1;
    chunkWithSpare[count] = '\0';
    const std::span<const char> bytes(chunkWithSpare.data(), count);
    if (m_raw) {
        if (m_sink) m_sink->AppendRaw(bytes);
        return Verdict::More;
    }
    // The chunk read as text: up to its first zero byte.
    const std::string_view text(bytes.data(), ::strnlen(bytes.data(), count));
    if (!std::string_view(bytes.data(), count).starts_with(kStatusChunkStart)) {
        if (m_sink) m_sink->AppendText(bytes);
        return Verdict::More;
    }
    for (const Refusal& refusal : kRefusals) {
        if (text.find(refusal.http10) != std::string_view::npos || text.find(refusal.http11) != std::string_view::npos)
            return refusal.verdict;
    }
    const std::size_t headerEnd = text.find(kHeaderEnd);
    if (m_sink) {
        if (headerEnd == std::string_view::npos) m_sink->AppendText(bytes);
        else m_sink->AppendText(std::span<const char>(text.substr(headerEnd + kHeaderEnd.size())));
    }
    return Verdict::More;
}

void AnswerReader::OnEnd() {
    if (!m_raw && m_sink) m_sink->Terminate();
}
