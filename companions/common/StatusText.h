#pragma once

#include <string>
#include <string_view>

// A companion's answer: key=value pairs joined by "&", ended by an empty line so that the
// caller's splitter stores the last pair too. Values go in as they stand; the caller supplies
// texts that hold no "&" or line feed (broker details never do).
class StatusText {
public:
    static constexpr std::string_view kEnd = "\n\n";

    StatusText& Add(std::string_view key, std::string_view value) {
        if (!m_text.empty()) m_text += '&';
        m_text.append(key).append("=").append(value);
        return *this;
    }
    StatusText& Add(std::string_view key, int value) { return Add(key, std::to_string(value)); }
    std::string Text() const { return m_text + std::string(kEnd); }

private:
    std::string m_text;
};
