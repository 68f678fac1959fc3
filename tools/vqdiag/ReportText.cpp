/*
 * Reads the diagnostic page of key=value lines into an ordered list and renders it as a terminal
 * table or as one JSON object. Parse skips an HTTP head if there is one and unescapes every value
 * except the diagnosis, which keeps its markup until PlainText strips the tags and then unescapes
 * it. Table, Json and IsOk all read values through Value, which returns the first match for a key.
 * Relay results come from two parallel "|^"/"|~" lists, PROXY_SUCCESS and PROXY_DETAIL, which
 * Relays pairs by position. Text from the page goes through PrintableText or JsonString before it
 * is output.
 */
#include "tools/vqdiag/ReportText.h"

#include "tools/vqdiag/PrintableText.h"

namespace {

// The two trailing spaces are part of the prefix IsOk requires, so a diagnosis that ends right
// after the period does not match.
constexpr std::string_view kOkDiagnosis = "Connectivity looks ok.  ";
constexpr std::string_view kPassed = "Successful";
constexpr std::string_view kMarkupKey = "diagnosis";
constexpr int kLabelWidth = 24;

// The diagnosis without its markup.
std::string PlainText(std::string_view html) {
    // Everything from a '<' to the next '>' is dropped, and a stray '>' is dropped as well.
    // Entities are decoded only after the tags are gone, so "&lt;b&gt;" survives as the text
    // "<b>".
    std::string out;
    bool inTag = false;
    for (const char c : html) {
        if (c == '<') inTag = true;
        else if (c == '>') inTag = false;
        else if (!inTag) out.push_back(c);
    }
    return UnescapeHtml(out);
}

struct Relay {
    std::string name;
    bool http = false, protocol = false;
    std::string httpReason, protocolReason;
};

// "a|~b|~c|^..." into its entries' three fields.
std::vector<std::vector<std::string>> Entries(std::string_view summary) {
    std::vector<std::vector<std::string>> entries;
    while (!summary.empty()) {
        const std::size_t end = summary.find("|^");
        std::string_view entry = summary.substr(0, end);
        std::vector<std::string> fields;
        for (std::size_t at; (at = entry.find("|~")) != std::string_view::npos; entry.remove_prefix(at + 2))
            fields.emplace_back(entry.substr(0, at));
        fields.emplace_back(entry);
        // Dropping an entry that does not have three fields shifts the positions of later entries,
        // and Relays pairs entries by position.
        if (fields.size() == 3) entries.push_back(std::move(fields));
        if (end == std::string_view::npos) break;
        summary.remove_prefix(end + 2);
    }
    return entries;
}

// The relays of the summary with the reasons of the detail where the detail names the same relay.
std::vector<Relay> Relays(std::string_view summary, std::string_view detail) {
    const auto passes = Entries(summary);
    const auto reasons = Entries(detail);
    std::vector<Relay> relays;
    for (std::size_t i = 0; i < passes.size(); ++i) {
        // Only the literal "true" counts as passed; any other text is a failure.
        Relay r{passes[i][0], passes[i][1] == "true", passes[i][2] == "true", {}, {}};
        // Reasons are taken only when the detail entry at the same position names the same relay;
        // otherwise they stay empty.
        if (i < reasons.size() && reasons[i][0] == r.name) {
            r.httpReason = reasons[i][1];
            r.protocolReason = reasons[i][2];
        }
        relays.push_back(std::move(r));
    }
    return relays;
}

std::string Mark(bool passed, const std::string& reason = {}) {
    // For example, a failure with reason "timeout" gives "FAIL (timeout)", while a pass ignores
    // the reason.
    return passed ? "pass" : reason.empty() ? "FAIL" : "FAIL (" + reason + ")";
}

// One line of the table; what came from the network is shown, never obeyed.
std::string Row(std::string_view label, std::string_view value) {
    std::string line = PrintableText(label);
    // The escaped label is padded to kLabelWidth bytes, with at least one space after it: a
    // 30-byte label becomes 31 bytes.
    line.resize(std::max<std::size_t>(line.size() + 1, kLabelWidth), ' ');
    return line.append(PrintableText(value)).append("\n");
}

}  // namespace

ReportText ReportText::Parse(std::string_view page) {
    // The head is skipped only when the page starts with "HTTP/" and contains a blank line.
    if (const std::size_t body = page.find("\r\n\r\n"); page.starts_with("HTTP/") && body != std::string_view::npos)
        page.remove_prefix(body + 4);
    ReportText report;
    while (!page.empty()) {
        const std::size_t end = page.find('\n');
        const std::string_view line = page.substr(0, end);
        // The line is split at its first '=', so a value may itself contain '='. Lines with no '='
        // are ignored, and a '\r' before the '\n' stays on the value.
        const std::size_t eq = line.find('=');
        if (eq != std::string_view::npos) {
            const std::string_view key = line.substr(0, eq);
            const std::string_view value = line.substr(eq + 1);
            // The page escapes every value but the diagnosis, which is markup.
            report.m_values.emplace_back(key, key == kMarkupKey ? std::string(value) : UnescapeHtml(value));
        }
        if (end == std::string_view::npos) break;
        page.remove_prefix(end + 1);
    }
    return report;
}

std::string ReportText::Value(std::string_view key) const {
    // A linear scan in page order; a missing key returns an empty string, which looks the same as
    // an empty value.
    for (const auto& [k, v] : m_values)
        if (k == key) return v;
    return {};
}

bool ReportText::IsOk() const {
    // The plain diagnosis must start with kOkDiagnosis, and relay_verdict and run_note must each
    // be absent or empty.
    return PlainText(Value("diagnosis")).starts_with(kOkDiagnosis) && Value("relay_verdict").empty() &&
           Value("run_note").empty();
}

// "pass (12 ms: lookup 0, connect 1, TLS 5, first byte 7)": each phase counted from the start.
std::string ReportText::WithTime(const std::string& result, const std::string& op) const {
    // op names the check, so for op "http" this reads "http_ms". With no total, result is returned
    // unchanged even if phase values exist.
    const std::string total = Value(op + "_ms");
    if (total.empty()) return result;
    std::string phases;
    for (const auto& [key, label] : {std::pair{"_lookup_ms", "lookup"}, {"_connect_ms", "connect"}, {"_tls_ms", "TLS"},
                                     {"_first_ms", "first byte"}}) {
        const std::string ms = Value(op + key);
        // Only the phases present are listed. For example, http_lookup_ms=0 and http_tls_ms=5 give
        // ": lookup 0, TLS 5".
        if (!ms.empty()) phases.append(phases.empty() ? ": " : ", ").append(label).append(" ").append(ms);
    }
    return result + " (" + total + " ms" + phases + ")";
}

// The check's verdict and, under it, what was tested: "127.0.0.1:80, direct, 127.0.0.1".
std::string ReportText::Check(const std::string& label, bool passed, const std::string& op) const {
    std::string reason = Value(op + "_reason");
    // The status becomes the reason only when the check failed and no explicit reason was given,
    // for example "HTTP status 503".
    if (reason.empty() && !Value(op + "_status").empty() && !passed) reason = "HTTP status " + Value(op + "_status");
    std::string out = Row(label, WithTime(Mark(passed, reason), op));
    std::string tested;
    for (const char* key : {"_target", "_route", "_address"})
        if (const std::string v = Value(op + key); !v.empty()) tested.append(tested.empty() ? "" : ", ").append(v);
    if (!tested.empty()) out += Row("  tested", tested);
    return out;
}

std::string ReportText::Table() const {
    std::string out;
    // The heading line appears only when run_id is present.
    if (const std::string id = Value("run_id"); !id.empty())
        out += PrintableText("Run " + id + ", " + Value("run_time") + ", version " + Value("product_version")) + "\n\n";
    out += Row("Check", "Result");
    out += Check("Web site " + Value("SERVER"), Value("http_success") == kPassed, "http");
    out += Check("Broker (plain)", Value("broker_success") == kPassed, "brkhttp");
    out += Check("Broker (secure)", Value("broker_secure_success") == kPassed, "brkhttps");
    out += Row("Proxy", Value("proxy_server").empty() ? "None" : Value("proxy_server"));
    // The proxy's address rows are shown unless proxy_http_ip is absent or "n/a".
    if (!Value("proxy_http_ip").empty() && Value("proxy_http_ip") != "n/a") {
        out += Row("  HTTP", Value("proxy_http_ip") + ":" + Value("proxy_http_port"));
        out += Row("  HTTPS", Value("proxy_https_ip") + ":" + Value("proxy_https_port"));
        out += Row("  SOCKS", Value("proxy_is_socks"));
    }
    out += Row("Proxy credentials", Value("proxy_creds_status"));
    for (const Relay& r : Relays(Value("PROXY_SUCCESS"), Value("PROXY_DETAIL")))
        out += Row("Relay " + r.name,
                   "HTTP " + Mark(r.http, r.httpReason) + ", relay protocol " + Mark(r.protocol, r.protocolReason));
    // The diagnosis has its tags stripped and its entities decoded, and is then escaped for the
    // terminal.
    out += "\nDiagnosis: " + PrintableText(PlainText(Value("diagnosis"))) + "\n";
    for (const char* key : {"relay_verdict", "run_note"})
        if (const std::string note = Value(key); !note.empty()) out += PrintableText(note) + "\n";
    return out;
}

std::string ReportText::Json() const {
    // ok comes from IsOk, and the values follow in page order, one pair for each parsed line.
    std::string out = "{\"ok\": " + std::string(IsOk() ? "true" : "false") +
                      ", \"diagnosis\": " + JsonString(PlainText(Value("diagnosis"))) + ", \"values\": {";
    for (std::size_t i = 0; i < m_values.size(); ++i) {
        if (i) out += ", ";
        out += JsonString(m_values[i].first) + ": " + JsonString(m_values[i].second);
    }
    out += "}, \"relays\": [";
    const auto relays = Relays(Value("PROXY_SUCCESS"), Value("PROXY_DETAIL"));
    for (std::size_t i = 0; i < relays.size(); ++i) {
        const Relay& r = relays[i];
        if (i) out += ", ";
        out += "{\"relay\": " + JsonString(r.name) + ", \"http\": " + (r.http ? "true" : "false") +
               ", \"protocol\": " + (r.protocol ? "true" : "false") + ", \"http_reason\": " + JsonString(r.httpReason) +
               ", \"protocol_reason\": " + JsonString(r.protocolReason) + "}";
    }
    return out + "]}\n";
}
