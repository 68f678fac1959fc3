/*
 * Decides from a raw query whether a run would act outside its page, and splits a form body into
 * its csrf values and the rest. Fields splits at "&". ChangesThings reads each field split at both
 * its first and its last "=", with key and value both raw and percent-decoded, so a creds field, a
 * non-zero notifybroker or a postfile operation is caught however it is read. TakeCsrf passes the
 * other fields on unchanged and in order.
 */
#include "host/corvane/ReportForm.h"

#include <strings.h>

#include <cstdlib>

#include "runtime/PercentDecode.h"

namespace reportform {

namespace {

constexpr char kCsrfField[] = "csrf";
// The diagnostic module reads this much of its operation list: a cut can make a name of it.
constexpr std::size_t kModuleOperationChars = 127;

bool SameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The "&"-separated fields of a query, empty ones left out.
std::vector<std::string_view> Fields(std::string_view text) {
    std::vector<std::string_view> fields;
    while (!text.empty()) {
        const std::size_t end = text.find('&');
        if (end != 0) fields.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return fields;
}

// Items are trimmed of spaces and compared without case, so "read, PostFile" names it.
bool NamesPostfileIn(std::string_view rest) {
    while (true) {
        const std::size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (SameNoCase(item, "postfile")) return true;
        if (comma == std::string_view::npos) return false;
        rest.remove_prefix(comma + 1);
    }
}

// The list is checked whole and also cut to the module's 127 characters, since a cut can turn a
// longer item such as "postfileX" into "postfile".
bool NamesPostfile(std::string_view list) {
    return NamesPostfileIn(list) || NamesPostfileIn(list.substr(0, kModuleOperationChars));
}

// A creds field counts even with an empty value. notifybroker counts when atoi of its raw or
// decoded value is non-zero, so "1x" counts and "0" does not.
bool ChangesThings(std::string_view key, std::string_view value) {
    const std::string name = PercentDecode(key, true);
    const std::string decoded = PercentDecode(value, true);
    if (SameNoCase(name, "creds")) return true;
    if (SameNoCase(name, "notifybroker"))
        return std::atoi(std::string(value).c_str()) != 0 || std::atoi(decoded.c_str()) != 0;
    if (SameNoCase(name, "operation")) return NamesPostfile(value) || NamesPostfile(decoded);
    return false;
}

}  // namespace

bool ChangesThings(std::string_view query) {
    for (const std::string_view field : Fields(query)) {
        // The module splits a field at its last "=", a browser at its first: both are looked at.
        const std::size_t first = field.find('=');
        const std::size_t last = field.rfind('=');
        const std::string_view none;
        if (first == std::string_view::npos) {
            if (ChangesThings(field, none)) return true;
            continue;
        }
        // A field with several "=" is caught whichever split the reader uses, and with one "="
        // both splits are the same.
        if (ChangesThings(field.substr(0, first), field.substr(first + 1)) ||
            ChangesThings(field.substr(0, last), field.substr(last + 1)))
            return true;
    }
    return false;
}

Split TakeCsrf(std::string_view body) {
    Split split;
    for (const std::string_view field : Fields(body)) {
        const std::size_t eq = field.find('=');
        // A field without "=" is decoded whole, so a bare "csrf" adds an empty value. Keys are
        // compared after decoding, so "%63srf" also counts. Every csrf field is collected, so the
        // caller can see repeats.
        if (PercentDecode(field.substr(0, eq), true) == kCsrfField) {
            split.csrf.push_back(eq == std::string_view::npos ? std::string() : PercentDecode(field.substr(eq + 1), true));
            continue;
        }
        split.query.append(split.query.empty() ? "" : "&").append(field);
    }
    return split;
}

}  // namespace reportform
