#include "tools/vqdiag/ReportText.h"

#include <cstdio>

namespace {

constexpr std::string_view kOkDiagnosis = "Connectivity looks ok.  ";
constexpr std::string_view kPassed = "Successful";
constexpr int kLabelWidth = 24;

// The diagnosis without its markup.
std::string PlainText(std::string_view html) {
    std::string out;
    bool inTag = false;
    for (const char c : html) {
        if (c == '<') inTag = true;
        else if (c == '>') inTag = false;
        else if (!inTag) out.push_back(c);
    }
    return out;
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
                    out += escaped;
                } else {
                    out.push_back(c);
                }
        }
    }
    return out + "\"";
}

struct Relay {
    std::string name;
    bool http = false, protocol = false;
};

// "host:port|~true|~false|^..." into one entry per relay.
std::vector<Relay> Relays(std::string_view summary) {
    std::vector<Relay> relays;
    while (!summary.empty()) {
        const std::size_t end = summary.find("|^");
        const std::string_view entry = summary.substr(0, end);
        const std::size_t first = entry.find("|~");
        const std::size_t second = first == std::string_view::npos ? first : entry.find("|~", first + 2);
        if (second != std::string_view::npos)
            relays.push_back({std::string(entry.substr(0, first)), entry.substr(first + 2, second - first - 2) == "true",
                              entry.substr(second + 2) == "true"});
        if (end == std::string_view::npos) break;
        summary.remove_prefix(end + 2);
    }
    return relays;
}

std::string Mark(bool passed) { return passed ? "pass" : "FAIL"; }

std::string Row(std::string_view label, std::string_view value) {
    std::string line(label);
    line.resize(std::max<std::size_t>(line.size() + 1, kLabelWidth), ' ');
    return line.append(value).append("\n");
}


}  // namespace

ReportText ReportText::Parse(std::string_view page) {
    if (const std::size_t body = page.find("\r\n\r\n"); page.starts_with("HTTP/") && body != std::string_view::npos)
        page.remove_prefix(body + 4);
    ReportText report;
    while (!page.empty()) {
        const std::size_t end = page.find('\n');
        const std::string_view line = page.substr(0, end);
        const std::size_t eq = line.find('=');
        if (eq != std::string_view::npos) report.m_values.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        if (end == std::string_view::npos) break;
        page.remove_prefix(end + 1);
    }
    return report;
}

std::string ReportText::Value(std::string_view key) const {
    for (const auto& [k, v] : m_values)
        if (k == key) return v;
    return {};
}

bool ReportText::IsOk() const { return PlainText(Value("diagnosis")).starts_with(kOkDiagnosis); }

// "pass (12 ms: lookup 0, connect 1, TLS 5, first byte 7)": each phase counted from the start.
std::string ReportText::WithTime(const std::string& result, const std::string& op) const {
    const std::string total = Value(op + "_ms");
    if (total.empty()) return result;
    std::string phases;
    for (const auto& [key, label] : {std::pair{"_lookup_ms", "lookup"}, {"_connect_ms", "connect"}, {"_tls_ms", "TLS"},
                                     {"_first_ms", "first byte"}}) {
        const std::string ms = Value(op + key);
        if (!ms.empty()) phases.append(phases.empty() ? ": " : ", ").append(label).append(" ").append(ms);
    }
    return result + " (" + total + " ms" + phases + ")";
}

std::string ReportText::Table() const {
    std::string out = Row("Check", "Result");
    out += Row("Web site " + Value("SERVER"),
               WithTime(Value("http_success") == kPassed ? "pass" : "FAIL " + Value("http_success"), "http"));
    out += Row("Broker (plain)", WithTime(Mark(Value("broker_success") == kPassed), "brkhttp"));
    out += Row("Broker (secure)", WithTime(Mark(Value("broker_secure_success") == kPassed), "brkhttps"));
    out += Row("Proxy", Value("proxy_server").empty() ? "None" : Value("proxy_server"));
    if (!Value("proxy_http_ip").empty() && Value("proxy_http_ip") != "n/a") {
        out += Row("  HTTP", Value("proxy_http_ip") + ":" + Value("proxy_http_port"));
        out += Row("  HTTPS", Value("proxy_https_ip") + ":" + Value("proxy_https_port"));
        out += Row("  SOCKS", Value("proxy_is_socks"));
    }
    out += Row("Proxy credentials", Value("proxy_creds_status"));
    for (const Relay& r : Relays(Value("PROXY_SUCCESS")))
        out += Row("Relay " + r.name, "HTTP " + Mark(r.http) + ", relay protocol " + Mark(r.protocol));
    out += "\nDiagnosis: " + PlainText(Value("diagnosis")) + "\n";
    return out;
}

std::string ReportText::Json() const {
    std::string out = "{\"ok\": " + std::string(IsOk() ? "true" : "false") +
                      ", \"diagnosis\": " + JsonString(PlainText(Value("diagnosis"))) + ", \"values\": {";
    for (std::size_t i = 0; i < m_values.size(); ++i) {
        if (i) out += ", ";
        out += JsonString(m_values[i].first) + ": " + JsonString(m_values[i].second);
    }
    out += "}, \"relays\": [";
    const auto relays = Relays(Value("PROXY_SUCCESS"));
    for (std::size_t i = 0; i < relays.size(); ++i) {
        if (i) out += ", ";
        out += "{\"relay\": " + JsonString(relays[i].name) + ", \"http\": " + (relays[i].http ? "true" : "false") +
               ", \"protocol\": " + (relays[i].protocol ? "true" : "false") + "}";
    }
    return out + "]}\n";
}
