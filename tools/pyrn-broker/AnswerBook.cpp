/*
 * Holds the broker's told answers. A page name is checked first, then looked up as a file that is
 * read fresh on every call, and after that among the command-line entries; the text found is
 * sorted into close, hang, raw HTTP or body.
 */
#include "AnswerBook.h"

#include <fstream>
#include <iterator>

namespace {

std::string Unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        switch (s[++i]) {
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case '\\': out += '\\'; break;
            default: out += '\\'; out += s[i]; break;
        }
    }
    return out;
}

}  // namespace

bool AnswerBook::IsValidPageName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool AnswerBook::AddFromOption(std::string_view nameEqualsText) {
    // Splits at the first "=", so TEXT may hold more of them; "Login.jsp=hi" and "Login=hi" name
    // the same page, and a repeated name replaces the earlier text.
    const std::size_t eq = nameEqualsText.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view name = nameEqualsText.substr(0, eq);
    if (name.ends_with(".jsp")) name.remove_suffix(4);
    if (!IsValidPageName(name)) return false;
    m_fixed[std::string(name)] = Unescape(nameEqualsText.substr(eq + 1));
    return true;
}

AnswerBook::Answer AnswerBook::Classify(std::string text) {
    std::string_view word = text;
    while (!word.empty() && (word.back() == '\n' || word.back() == '\r' || word.back() == ' ')) word.remove_suffix(1);
    if (word == "close") return {Kind::Close, {}};
    if (word == "hang") return {Kind::Hang, {}};
    if (text.starts_with("HTTP/")) return {Kind::RawHttp, std::move(text)};
    return {Kind::Body, std::move(text)};
}

std::optional<AnswerBook::Answer> AnswerBook::Find(std::string_view page) const {
    if (!IsValidPageName(page)) return std::nullopt;
    std::ifstream in(m_dir / (std::string(page) + ".jsp"), std::ios::binary);
    if (in) return Classify({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    if (auto it = m_fixed.find(page); it != m_fixed.end()) return Classify(it->second);
    return std::nullopt;
}
