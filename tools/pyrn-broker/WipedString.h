#pragma once

#include <string.h>

#include <string>
#include <utility>

// A string that may hold a secret (a form's tok): wiped when it goes.
class WipedString {
public:
    explicit WipedString(std::string text) : m_text(std::move(text)) {}
    ~WipedString() { ::explicit_bzero(m_text.data(), m_text.size()); }
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;

    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};
