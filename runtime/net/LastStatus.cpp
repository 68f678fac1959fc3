// The status line of the answer read by a VqNetUtil's last request.
#include <cstring>

#include "runtime/net/VqNetUtil.h"

void VqNetUtil::SetLastStatus(const char* text) {
    if (!text) {
        m_bHasLastStatus = false;
        m_szLastStatus[0] = '\0';
        return;
    }
    // Look no further than the buffer could hold, nor past the text's end.
    const std::size_t scanned = ::strnlen(text, kLastStatusSize);
    const void* lineFeed = std::memchr(text, '\n', scanned);
    std::size_t copy = 0;
    if (lineFeed) {
        // The line without its line feed and the carriage return before it; a line ended by
        // a bare line feed keeps its last character.
        copy = static_cast<std::size_t>(static_cast<const char*>(lineFeed) - text);
        if (copy > 0 && text[copy - 1] == '\r') --copy;
    } else {
        copy = scanned < kLastStatusSize ? scanned : kLastStatusSize - 1;
    }
    std::memcpy(m_szLastStatus, text, copy);
    m_szLastStatus[copy] = '\0';
    m_bHasLastStatus = true;
}
