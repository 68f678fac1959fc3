#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class VqLookupTable;

// Renders an HTML template to the browser's socket, replacing each "[%name%]" tag with the
// table's value for name, escaped for HTML. Output is streamed: only one piece of the template is
// held at a time.
class OutputGenerator {
public:
    // A template is read in pieces of at most this many characters, each ending after a line
    // feed or at the limit; a tag is recognised only inside one piece.
    static constexpr std::size_t kPieceLimit = 255;
    // Longer tag names are looked up by their first kTagNameLimit characters.
    static constexpr std::size_t kTagNameLimit = 32;
    // Not a descriptor: sends fail instead of reaching whatever holds descriptor 0.
    static constexpr std::uint32_t kNoSocket = UINT32_MAX;
    // The one tag whose value is the module's own markup (a fixed diagnosis text, with any name
    // inside it escaped where the text is built); every other value came from a request, a peer,
    // the broker or a file and is shown as text.
    static constexpr char kOwnMarkupTag[] = "diagnosis";

    OutputGenerator() = default;
    // Virtual only because the build warns about a public non-virtual destructor next to
    // virtual functions; the generator is not meant to be deleted through a base pointer.
    virtual ~OutputGenerator() = default;
    OutputGenerator(const OutputGenerator&) = delete;
    OutputGenerator& operator=(const OutputGenerator&) = delete;

    // Keeps a copy of path; null clears it.
    void setTemplate(const char* path);
    // Null when no template is set.
    const char* getTemplate() const;
    void setSendHeaders(bool send) { m_bSendHeaders = send; }
    bool getSendHeaders() const { return m_bSendHeaders; }
    void setSocket(const unsigned int& socket) { m_socket = socket; }
    std::uint32_t getSocket() const { return m_socket; }
    // Not owned: the owner keeps the table alive while rendering.
    void setTable(VqLookupTable* table) { m_pTable = table; }
    VqLookupTable* getTable() const { return m_pTable; }

    // False, with nothing written, when there is no table or the template cannot be opened.
    // A failed send does not stop rendering; it is logged where it happens.
    bool ConstructOutputFromTemplate();

protected:
    // Writes the table's value for name ("" for an absent tag), escaped unless it is the
    // module's own markup.
    virtual void HandleTag(const char* name);
    // Sends length bytes of text to the socket.
    virtual void WriteOutput(const char* text, int length);

private:
    void WriteText(const char* text, std::size_t length);
    void RenderPiece(const std::string& piece);

    VqLookupTable* m_pTable = nullptr;
    std::optional<std::string> m_templatePath;
    bool m_bSendHeaders = false;
    std::uint32_t m_socket = kNoSocket;
};
