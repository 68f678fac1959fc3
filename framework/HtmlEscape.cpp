#include "framework/HtmlEscape.h"

#include <string>

std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:
                // Control characters as numbers: a value stays on one line of the page, and no
                // reader of the page's text meets a raw escape sequence.
                if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
                    out.append("&#").append(std::to_string(static_cast<int>(c))).append(";");
                else
                    out.push_back(c);
        }
    }
    return out;
}
