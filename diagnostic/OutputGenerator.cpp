/*
 * Streams an HTML template to a socket: ConstructOutputFromTemplate opens the file, optionally
 * sends a status line and content type, then reads line-sized pieces that RenderPiece splits at
 * each "[%name%]" tag. Text between tags goes straight out through WriteText, while HandleTag
 * looks each name up in the table and writes its value, HTML-escaped except for the diagnosis tag.
 * Every write ends in WriteOutput, which sends to the stored socket.
 */
#include "diagnostic/OutputGenerator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "framework/HtmlEscape.h"
#include "framework/VqLookupTable.h"
#include "framework/VqPeerModule.h"

namespace {

constexpr std::string_view kStatusLine = "HTTP/1.0 200 OK\n";
constexpr std::string_view kContentType = "Content-Type: text/html\r\n\r\n";
constexpr std::string_view kTagOpen = "[%";
constexpr std::string_view kTagClose = "%]";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The next piece: up to kPieceLimit characters, ending after a line feed. False at the end.
bool ReadPiece(std::FILE* file, std::string& piece) {
    piece.clear();
    int c;
    // A line longer than kPieceLimit is split across pieces, so a tag that straddles the split is
    // written as plain text.
    while (piece.size() < OutputGenerator::kPieceLimit && (c = std::getc(file)) != EOF) {
        piece.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !piece.empty();
}

}  // namespace

void OutputGenerator::setTemplate(const char* path) {
    if (path) m_templatePath = path;
    else m_templatePath.reset();
}

const char* OutputGenerator::getTemplate() const {
    return m_templatePath ? m_templatePath->c_str() : nullptr;
}

bool OutputGenerator::ConstructOutputFromTemplate() {
    if (!m_pTable || !m_templatePath) return false;
    // The file is closed when this handle leaves scope, on every return path.
    const File file(std::fopen(m_templatePath->c_str(), "r"));
    if (!file) return false;

    if (m_bSendHeaders) {
        WriteText(kStatusLine.data(), kStatusLine.size());
        WriteText(kContentType.data(), kContentType.size());
    }
    std::string piece;
    piece.reserve(kPieceLimit);
    while (ReadPiece(file.get(), piece)) RenderPiece(piece);
    return true;
}

void OutputGenerator::RenderPiece(const std::string& piece) {
    std::size_t position = 0;
    for (;;) {
        const std::size_t open = piece.find(kTagOpen, position);
        if (open == std::string::npos) break;
        const std::size_t nameStart = open + kTagOpen.size();
        const std::size_t close = piece.find(kTagClose, nameStart);
        // An unfinished tag stays ordinary text.
        if (close == std::string::npos) break;
        // For a piece beginning "abcd[%proxy_server%]", open is 4 and nameStart is 6; a name
        // longer than 32 characters is cut, so its lookup uses only that prefix.
        const std::string name = piece.substr(nameStart, std::min(close - nameStart, kTagNameLimit));
        WriteText(piece.data() + position, open - position);
        HandleTag(name.c_str());
        // Resume after "%]" so that later tags in the same piece are also found.
        position = close + kTagClose.size();
    }
    WriteText(piece.data() + position, piece.size() - position);
}

void OutputGenerator::WriteText(const char* text, std::size_t length) {
    if (length > 0) WriteOutput(text, static_cast<int>(length));
}

void OutputGenerator::HandleTag(const char* name) {
    if (!m_pTable || !name) return;
    const char* value = m_pTable->GetValue(name);
    if (std::strcmp(name, kOwnMarkupTag) == 0) {
        WriteText(value, std::strlen(value));
        return;
    }
    const std::string shown = HtmlEscape(value);
    WriteText(shown.data(), shown.size());
}

void OutputGenerator::WriteOutput(const char* text, int length) {
    // Null and zero-length writes are dropped, so text that is empty between adjacent tags sends
    // nothing.
    if (!text || length <= 0) return;
    // Socket handles are 32-bit values; descriptors fit in an int.
    VqPeerModule::SendBuffer(text, static_cast<unsigned long>(length), static_cast<int>(m_socket));
}
