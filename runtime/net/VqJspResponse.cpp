/*
 * Turns a broker answer into a private, NUL-split copy. BuildResponse copies the text, takes the
 * status and two values after the first three '=' signs and the details after the fourth.
 * ParseDetails splits the details in place into parallel key and value slots. Every returned
 * pointer points into that copy and lasts until the next BuildResponse or destruction.
 */
#include "runtime/net/VqJspResponse.h"

#include <cstring>
#include <string_view>

#include "runtime/VqLog.h"
#include "runtime/net/TextStream.h"

namespace {

constexpr std::string_view kStatusCodeName = "StatusCode";
// The status, the two further values and the details are found at the first four "=" signs.
constexpr int kFieldCount = 4;
// After an "=" the scan resumes this many characters on: an "=" right at a value's start is
// part of the value.
constexpr std::size_t kFieldSkip = 3;

}  // namespace

VqJspResponse::~VqJspResponse() {
    VqLog::GetInstance()->Log("VqJspResponse::~VqJspResponse", 3);
}

int VqJspResponse::BuildResponse(const TextStream& stream) {
    VqLog* log = VqLog::GetInstance();
    log->Log("VqJspResponse::BuildResponse", 3);
    const char* text = stream.Text();
    if (!text) return -1;
    const std::size_t length = ::strnlen(text, stream.Data().size());

    m_szText = std::make_unique<char[]>(length + 1);
    std::memcpy(m_szText.get(), text, length);
    m_szText[length] = '\0';
    m_nTextSize = length;
    // The previous answer's fields and details pointed into the text just replaced.
    m_szStatusCode = m_szField2 = m_szField3 = m_szDetails = nullptr;
    m_pszKeys.clear();
    m_pszValues.clear();
    m_bParsed = false;
    m_nDetails = m_nDetailChars = 0;

    char* const begin = m_szText.get();
    // Such a text still replaces the copy and leaves every field null.
    if (std::string_view(begin, length).substr(0, kStatusCodeName.size()) != kStatusCodeName) {
        log->Log("Non VQ response. Error", 3);
        return -1;
    }

    char** const fields[kFieldCount - 1] = {&m_szStatusCode, &m_szField2, &m_szField3};
    int found = 0;
    std::size_t i = 0;
    while (i < length && found < kFieldCount) {
        if (begin[i] != '=') {
            ++i;
            continue;
        }
        char* const value = begin + i + 1;
        if (found < kFieldCount - 1) {
            *fields[found] = value;
            // Cuts the value at its carriage return; the scan goes on past the NUL, which is not
            // an '='.
            if (void* cr = std::memchr(value, '\r', length - (i + 1))) *static_cast<char*>(cr) = '\0';
        } else {
            m_szDetails = value;
            ParseDetails();
        }
        ++found;
        // An '=' from a value's third character on, even one inside the value, marks the next
        // field. Fewer than four markers still returns 0.
        i += kFieldSkip;
    }
    log->Log("Done BuildResponse", 4);
    return 0;
}

void VqJspResponse::ParseDetails() {
    VqLog* log = VqLog::GetInstance();
    log->Log("VqJspResponse::ParseDetails", 3);
    if (m_bParsed) {
        log->Log("done ParseDetails", 3);
        return;
    }
    m_nDetails = 0;
    m_nDetailChars = 0;
    if (!m_szDetails) return;
    char* const end = m_szText.get() + m_nTextSize;

    // Pairs are the '=' signs of the details' first line, except one in its first character:
    // "a=1&b=2" gives two.
    for (const char* p = m_szDetails; p < end && *p && *p != '\r'; ++p) {
        ++m_nDetailChars;
        if (*p == '=' && p != m_szDetails) ++m_nDetails;
    }
    // m_bParsed stays false here, so each GetDetails repeats the count.
    if (m_nDetails == 0) return;

    m_bParsed = true;
    m_pszKeys.assign(m_nDetails, nullptr);
    m_pszValues.assign(m_nDetails, nullptr);
    m_pszKeys[0] = m_szDetails;
    int pair = 0;
    bool sawEquals = false;
    // '=' ends a key and starts its value, '&' starts the next key, and a line end does so only
    // after an '='. The scan stops at the '&' or line end that closes the last counted pair, even
    // past the first line.
    for (char* p = m_szDetails + 1; pair < m_nDetails && p < end && *p; ++p) {
        if (*p == '=') {
            *p = '\0';
            m_pszValues[pair] = p + 1;
            sawEquals = true;
        }
        if (*p == '&') {
            *p = '\0';
            if (++pair < m_nDetails) m_pszKeys[pair] = p + 1;
        }
        if (*p == '\r' || *p == '\n') {
            *p = '\0';
            if (sawEquals) {
                sawEquals = false;
                if (++pair < m_nDetails) m_pszKeys[pair] = p + 1;
            }
        }
    }
    log->Log("done ParseDetails", 3);
}

const char* VqJspResponse::GetDetails(const char* key) {
    VqLog::GetInstance()->Log("GetDetails: ", key ? key : "", 3);
    if (!m_bParsed) ParseDetails();
    if (!key) return nullptr;
    // A key stays null when '=' signs outnumber the pairs, as in "k=a=b", whose one value becomes
    // "b"; the first matching key wins.
    for (std::size_t i = 0; i < m_pszKeys.size(); ++i) {
        if (m_pszKeys[i] && std::strcmp(m_pszKeys[i], key) == 0) return m_pszValues[i];
    }
    return nullptr;
}

bool VqJspResponse::IsStatusOK() const {
    return m_szStatusCode && std::strcmp(m_szStatusCode, "200") == 0;
}
