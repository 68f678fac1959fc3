#include "platform/Profile.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <memory>
#include <vector>

#include "platform/ProfileFile.h"

namespace platform {
namespace {

constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string_view WithoutTrailingBackslash(std::string_view s) {
    if (!s.empty() && s.back() == '\\') s.remove_suffix(1);
    return s;
}

// One name or value of a line, seen a character at a time: keeps its first `cap` characters
// after the leading blanks and where its last non-blank character lies, so that a field of
// any length is trimmed, unquoted and compared in constant memory.
class BoundedField {
public:
    void Reset(std::size_t cap) {
        m_kept.clear();
        m_cap = cap;
        m_length = 0;
        m_trimmed = 0;
        m_last = '\0';
    }
    void Push(char c) {
        if (m_length == 0 && IsBlank(c)) return;
        if (m_kept.size() < m_cap) m_kept.push_back(c);
        ++m_length;
        if (!IsBlank(c)) {
            m_trimmed = m_length;
            m_last = c;
        }
    }
    std::size_t TrimmedLength() const { return m_trimmed; }

    bool Equals(std::string_view name, SectionNames names) const {
        std::size_t length = m_trimmed;
        if (names == SectionNames::KeyPaths) {
            name = WithoutTrailingBackslash(name);
            if (m_last == '\\') --length;
        }
        return length == name.size() && m_kept.size() >= length &&
               EqualNoCase(std::string_view(m_kept).substr(0, length), name);
    }

    // The trimmed text without matching double quotes, cut to maxChars (the field was kept
    // with a cap of maxChars + 1, which covers the opening quote) and ended at a NUL byte.
    std::string Value(std::size_t maxChars, bool& quoted) const {
        std::size_t start = 0;
        std::size_t length = m_trimmed;
        quoted = m_trimmed >= 2 && m_kept.front() == '"' && m_last == '"';
        if (quoted) {
            start = 1;
            length -= 2;
        }
        std::string_view text = std::string_view(m_kept).substr(start, std::min(length, maxChars));
        return std::string(text.substr(0, text.find('\0')));
    }

private:
    std::string m_kept;
    std::size_t m_cap = 0;
    std::size_t m_length = 0;
    std::size_t m_trimmed = 0;
    char m_last = '\0';
};

enum class LineKind { Empty, Comment, Section, Key, Malformed };

struct Line {
    LineKind kind = LineKind::Empty;
    std::size_t begin = 0;      // offset of the line's first byte
    std::size_t end = 0;        // offset of its terminator, or of the end of the text
    bool matches = false;       // Section: the section asked for; Key: the key asked for
    std::size_t keyBegin = 0;   // Key lines: offset of the key's first non-blank byte
    std::size_t keyLength = 0;  // Key lines: the key's trimmed length
    const BoundedField* value = nullptr;  // Key lines that match
};

// Splits text fed in chunks of any size into lines ("\r\n", "\n" or a lone "\r" ends one) and
// classifies each; only the wanted section name, key and value are kept, each up to its cap.
class LineScanner {
public:
    LineScanner(std::string_view section, std::string_view key, std::size_t maxChars,
                SectionNames names)
        : m_section(section), m_key(key), m_names(names),
          m_valueCap(maxChars == kUnlimited ? kUnlimited : maxChars + 1) {}

    // Calls onLine(const Line&) for every finished line; stops when it returns false.
    template <class OnLine>
    bool Feed(std::string_view chunk, OnLine&& onLine) {
        for (char c : chunk) {
            const std::size_t pos = m_offset++;
            if (m_afterCr) {
                m_afterCr = false;
                if (c == '\n') {
                    m_line.begin = m_offset;
                    continue;
                }
            }
            if (IsLineEnd(c)) {
                if (!EndLine(pos, onLine)) return false;
                m_afterCr = (c == '\r');
                continue;
            }
            Step(c, pos);
        }
        return true;
    }

    template <class OnLine>
    void Finish(OnLine&& onLine) {
        if (m_offset > m_line.begin) EndLine(m_offset, onLine);
    }

private:
    enum class State { LineStart, Comment, SectionName, SectionTail, Key, Value, Skip };

    void Step(char c, std::size_t pos) {
        switch (m_state) {
        case State::LineStart:
            if (IsBlank(c)) return;
            if (c == ';') {
                m_state = State::Comment;
            } else if (c == '[') {
                m_field.Reset(m_section.size() + 1);
                m_state = State::SectionName;
            } else {
                m_line.keyBegin = pos;
                m_field.Reset(m_key.size());
                m_state = State::Key;
                Step(c, pos);
            }
            return;
        case State::SectionName:
            if (c == ']') m_state = State::SectionTail;
            else m_field.Push(c);
            return;
        case State::Key:
            if (c != '=') {
                m_field.Push(c);
                return;
            }
            m_line.keyLength = m_field.TrimmedLength();
            m_line.matches = !m_key.empty() && m_field.Equals(m_key, SectionNames::Plain);
            if (m_line.matches) m_field.Reset(m_valueCap);
            m_state = m_line.matches ? State::Value : State::Skip;
            return;
        case State::Value:
            m_field.Push(c);
            return;
        case State::Comment:
        case State::SectionTail:
        case State::Skip:
            return;
        }
    }

    template <class OnLine>
    bool EndLine(std::size_t pos, OnLine&& onLine) {
        m_line.end = pos;
        switch (m_state) {
        case State::LineStart: m_line.kind = LineKind::Empty; break;
        case State::Comment: m_line.kind = LineKind::Comment; break;
        case State::SectionTail:
            m_line.kind = LineKind::Section;
            m_line.matches = m_field.Equals(m_section, m_names);
            break;
        case State::Value:
            m_line.value = &m_field;
            [[fallthrough]];
        case State::Skip: m_line.kind = LineKind::Key; break;
        case State::SectionName:
        case State::Key: m_line.kind = LineKind::Malformed; break;
        }
        const bool more = onLine(std::as_const(m_line));
        m_line = Line{};
        m_line.begin = pos + 1;
        m_state = State::LineStart;
        return more;
    }

    std::string_view m_section;
    std::string_view m_key;
    SectionNames m_names;
    std::size_t m_valueCap;
    std::size_t m_offset = 0;
    bool m_afterCr = false;
    State m_state = State::LineStart;
    BoundedField m_field;
    Line m_line;
};

// Follows the lines of a lookup: the first section with the name, then its first key.
class LookupState {
public:
    explicit LookupState(std::size_t maxChars) : m_maxChars(maxChars) {}

    bool operator()(const Line& line) {
        if (line.kind == LineKind::Section) {
            if (m_inSection) return false;  // only the first matching section counts
            m_inSection = line.matches;
            m_result.sectionFound = line.matches;
        } else if (line.kind == LineKind::Key && m_inSection && line.matches) {
            m_result.value = line.value->Value(m_maxChars, m_result.quoted);
            return false;
        }
        return true;
    }
    ProfileLookup Result() && { return std::move(m_result); }

private:
    std::size_t m_maxChars;
    bool m_inSection = false;
    ProfileLookup m_result;
};

using profile_file::Reader;

// Reads the whole file a chunk at a time; false on a read error.
// The buffer fits a small file whole (one read and the end), and is left uninitialised.
template <class OnChunk>
bool ReadChunks(Reader& reader, OnChunk&& onChunk) {
    const std::size_t size = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::max<std::int64_t>(reader.Stamp().size, 0)) + 1, 1, Profile::kReadChunk);
    const std::unique_ptr<char[]> buffer(new char[size]);
    for (;;) {
        const long long n = reader.Read(std::span(buffer.get(), size));
        if (n < 0) return false;
        if (n == 0 || !onChunk(std::string_view(buffer.get(), static_cast<std::size_t>(n)))) return true;
    }
}

bool HasAny(std::string_view text, std::string_view chars) {
    return text.find_first_of(chars) != std::string_view::npos;
}

// Names and values must stay on their own line and keep their meaning when read back.
bool Writable(std::string_view section, std::string_view key, std::string_view value) {
    using namespace std::string_view_literals;
    const std::string_view lineBreaks = "\r\n\0"sv;
    if (section.empty() || key.empty()) return false;
    if (HasAny(section, lineBreaks) || HasAny(key, lineBreaks) || HasAny(value, lineBreaks)) return false;
    if (HasAny(section, "]") || HasAny(key, "=")) return false;
    const std::size_t first = key.find_first_not_of(" \t\v\f");
    return first != std::string_view::npos && key[first] != ';' && key[first] != '[';
}

std::size_t AfterTerminator(std::string_view text, std::size_t end) {
    if (end >= text.size()) return end;
    if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') return end + 2;
    return end + 1;
}

std::string_view LineBreakOf(std::string_view text) {
    const std::size_t pos = text.find_first_of("\r\n");
    if (pos != std::string_view::npos && text.substr(pos, 2) == "\r\n") return "\r\n";
    return "\n";
}

}  // namespace

ProfileLookup Profile::Lookup(std::string_view text, std::string_view section, std::string_view key,
                              std::size_t maxChars, SectionNames names) {
    LineScanner scanner(section, key, maxChars, names);
    LookupState state(maxChars);
    if (scanner.Feed(text, state)) scanner.Finish(state);
    return std::move(state).Result();
}

namespace {

// Small files are kept after a read and used again while their name still leads to the same,
// unchanged file: one stat instead of open, read and close. Writers replace the file (rename)
// and any change moves its size or time stamps, so a value written by any process is still
// seen by the next read. A file changed within the last kRacyWindow is not kept: a second
// change of the same size within one time-stamp tick would look unchanged.
constexpr std::size_t kCachedFileMax = Profile::kReadChunk;
constexpr std::size_t kCachedFiles = 8;
constexpr std::time_t kRacyWindow = 2;

using FileIdentity = profile_file::Identity;

struct CachedFile {
    std::string path;
    FileIdentity identity;
    std::string text;
};

std::mutex g_cacheLock;
std::vector<CachedFile> g_cache;

std::optional<std::string> CachedText(const std::string& path, const FileIdentity& identity) {
    std::lock_guard lock(g_cacheLock);
    for (const CachedFile& f : g_cache)
        if (f.path == path && f.identity == identity) return f.text;
    return std::nullopt;
}

void Remember(const std::string& path, const FileIdentity& identity, const std::string& text) {
    constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
    if (std::time(nullptr) - std::max(identity.modifiedNs, identity.changedNs) / kNanosPerSecond < kRacyWindow) return;
    std::lock_guard lock(g_cacheLock);
    auto same = std::find_if(g_cache.begin(), g_cache.end(), [&](const CachedFile& f) { return f.path == path; });
    if (same != g_cache.end()) g_cache.erase(same);
    if (g_cache.size() >= kCachedFiles) g_cache.erase(g_cache.begin());
    g_cache.push_back({path, identity, text});
}

// The whole text of a small regular file, from the cache when it is unchanged.
std::optional<std::string> SmallFileText(const std::filesystem::path& path) {
    const std::optional<FileIdentity> before = profile_file::IdentityOf(path);
    if (!before || static_cast<std::size_t>(before->size) >= kCachedFileMax) return std::nullopt;
    if (auto text = CachedText(path.string(), *before)) return text;
    auto reader = Reader::Open(path);
    if (!reader) return std::nullopt;
    std::string text;
    if (!ReadChunks(*reader, [&](std::string_view chunk) {
            text.append(chunk);
            return true;
        }))
        return std::nullopt;
    if (reader->Stamp() == *before && text.size() == static_cast<std::size_t>(before->size))
        Remember(path.string(), *before, text);
    return text;
}

}  // namespace

ProfileLookup Profile::Find(std::string_view section, std::string_view key, std::size_t maxChars,
                            SectionNames names) const {
    if (const auto text = SmallFileText(m_path)) return Lookup(*text, section, key, maxChars, names);
    auto reader = Reader::Open(m_path);
    if (!reader) return {};
    LineScanner scanner(section, key, maxChars, names);
    LookupState state(maxChars);
    bool more = true;
    if (!ReadChunks(*reader, [&](std::string_view chunk) { return more = scanner.Feed(chunk, state); })) return {};
    if (more) scanner.Finish(state);
    return std::move(state).Result();
}

std::size_t Profile::ReadString(std::string_view section, std::string_view key, std::string_view def,
                                std::span<char> out) const {
    if (out.empty()) return 0;
    const std::size_t maxChars = out.size() - 1;
    const ProfileLookup found = Find(section, key, maxChars);
    std::string_view text = found.value ? std::string_view(*found.value) : def;
    text = text.substr(0, std::min(text.find('\0'), maxChars));
    std::copy(text.begin(), text.end(), out.begin());
    out[text.size()] = '\0';
    return text.size();
}

std::optional<std::string> Profile::Apply(std::string_view text, std::string_view section,
                                          std::string_view key, std::string_view value) {
    if (!Writable(section, key, value)) return std::nullopt;

    bool inSection = false;
    std::optional<Line> sectionEnd;  // the header or last key line of the section
    std::optional<Line> keyLine;
    LineScanner scanner(section, key, 0, SectionNames::Plain);
    auto onLine = [&](const Line& line) {
        if (line.kind == LineKind::Section) {
            if (inSection) return false;
            inSection = line.matches;
            if (inSection) sectionEnd = line;
        } else if (line.kind == LineKind::Key && inSection) {
            sectionEnd = line;
            if (line.matches) {
                keyLine = line;
                return false;
            }
        }
        return true;
    };
    if (scanner.Feed(text, onLine)) scanner.Finish(onLine);

    const std::string_view eol = LineBreakOf(text);
    std::string result;
    result.reserve(text.size() + section.size() + key.size() + value.size() + 8);
    if (keyLine) {
        // Keep the indentation and spelling of the key; only the value changes.
        result.append(text.substr(0, keyLine->keyBegin + keyLine->keyLength));
        result.append("=").append(value);
        result.append(text.substr(keyLine->end));
    } else if (sectionEnd) {
        const std::size_t at = AfterTerminator(text, sectionEnd->end);
        result.append(text.substr(0, at));
        if (at == sectionEnd->end) result.append(eol);  // the line had no terminator
        result.append(key).append("=").append(value);
        if (at != sectionEnd->end) result.append(eol);
        result.append(text.substr(at));
    } else {
        result.append(text);
        if (!text.empty() && !IsLineEnd(text.back())) result.append(eol);
        result.append("[").append(section).append("]").append(eol);
        result.append(key).append("=").append(value).append(eol);
    }
    return result;
}

bool Profile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    if (!Writable(section, key, value)) return false;
    return profile_file::Replace(m_path, kLockSuffix, kTempSuffix,
                                 [&](std::string_view text) { return Apply(text, section, key, value); });
}

}  // namespace platform
