/*
 * Declares the broker-answer parser whose fields are all views into one owned copy of the answer
 * text.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

class TextStream;

// A parsed broker answer: "StatusCode=", two further values, and a details line of
// key=value pairs joined by "&".
class VqJspResponse {
public:
    VqJspResponse() = default;
    ~VqJspResponse();
    // Copying is refused because every pointer member points into m_szText.
    VqJspResponse(const VqJspResponse&) = delete;
    VqJspResponse& operator=(const VqJspResponse&) = delete;

    int BuildResponse(const TextStream& stream);
    void ParseDetails();
    const char* GetDetails(const char* key);
    bool IsStatusOK() const;
    const char* GetStatusCode() const { return m_szStatusCode; }
    const char* GetField2() const { return m_szField2; }
    const char* GetField3() const { return m_szField3; }
    int GetDetailCount() const { return m_nDetails; }

private:
    // The NUL-split copy of the last answer; m_nTextSize excludes its terminator.
    std::unique_ptr<char[]> m_szText;
    std::size_t m_nTextSize = 0;
    char* m_szStatusCode = nullptr;
    char* m_szField2 = nullptr;
    char* m_szField3 = nullptr;
    char* m_szDetails = nullptr;
    // Pairs counted in the details line; m_pszKeys and m_pszValues hold this many slots once
    // parsed.
    int m_nDetails = 0;
    int m_nDetailChars = 0;
    bool m_bParsed = false;
    std::vector<char*> m_pszKeys;
    std::vector<char*> m_pszValues;
};
