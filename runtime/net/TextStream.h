#pragma once

#include <cstring>
#include <span>
#include <string>

// The growable in-memory sink that receives a broker answer: text (up to its first zero byte)
// or raw bytes are appended; Terminate adds the closing zero character.
class TextStream {
public:
    void AppendText(const char* text) {
        if (text) m_data.append(text, std::strlen(text));
    }
    void AppendText(std::span<const char> chunk) {
        m_data.append(chunk.data(), ::strnlen(chunk.data(), chunk.size()));
    }
    void AppendRaw(std::span<const char> bytes) { m_data.append(bytes.data(), bytes.size()); }
    void Terminate() { m_data.push_back('\0'); }

    // The text accumulated so far (up to the first zero character), or null when none was.
    const char* Text() const { return m_data.empty() ? nullptr : m_data.c_str(); }
    const std::string& Data() const { return m_data; }
    bool Empty() const { return m_data.empty(); }

private:
    std::string m_data;
};
