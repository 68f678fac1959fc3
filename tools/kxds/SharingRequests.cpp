/*
 * Builds the channel's request texts as key=value pairs joined by "&" and ended by an empty line,
 * and splits answer texts back into fields. The builders do not check their values, so callers run
 * ValidValue first.
 */
#include "tools/kxds/SharingRequests.h"

namespace kxds {

namespace {

// Characters that would end a value of the channel's request text.
constexpr std::string_view kNotInValues = "&=\n\r";
constexpr std::string_view kEnd = "\n\n";

// A missing key gives an empty value without adding anything to the const map.
std::string Field(const std::map<std::string, std::string>& fields, const std::string& key) {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

}  // namespace

// Any '&', '=', line feed or carriage return makes a value invalid; the empty value passes.
bool ValidValue(std::string_view value) { return value.find_first_of(kNotInValues) == std::string_view::npos; }

std::string HostRequest(const HostOptions& options) {
    return "operation=host&port=" + options.port + "&shareddesktopname=" + options.name +
           "&threshold=" + options.threshold + "&password=" + options.password + std::string(kEnd);
}

std::string StopHostingRequest(std::string_view offset) {
    return "operation=stophosting&offset=" + std::string(offset) + std::string(kEnd);
}

std::string ConnectRequest(std::string_view alias) {
    return "operation=connect&alias=" + std::string(alias) + std::string(kEnd);
}

std::string DisconnectRequest(const std::map<std::string, std::string>& connectAnswer, std::string_view alias) {
    return "operation=disconnect&offset=" + Field(connectAnswer, "offset") + "&alias=" + std::string(alias) +
           "&shareddesktopsid=" + Field(connectAnswer, "shareddesktopsid") +
           "&shareddesktopname=" + Field(connectAnswer, "shareddesktopname") + std::string(kEnd);
}

std::string LoginRequest(std::string_view client, std::string_view user, std::string_view password) {
    return "operation=login&client=" + std::string(client) + "&username=" + std::string(user) +
           "&password=" + std::string(password) + std::string(kEnd);
}

std::string LogoutRequest(std::string_view client) {
    return "operation=logout&client=" + std::string(client) + std::string(kEnd);
}

std::map<std::string, std::string> AnswerFields(std::string_view text) {
    std::map<std::string, std::string> fields;
    while (!text.empty()) {
        // Items end at '&' or a line feed, not at a carriage return: "offset=3&method=listen\n"
        // gives offset 3 and method listen.
        const std::size_t end = text.find_first_of("&\n");
        const std::string_view item = text.substr(0, end);
        const std::size_t eq = item.find('=');
        // Items without '=' are skipped, a value keeps any later '=', and emplace keeps the first
        // of duplicate keys.
        if (eq != std::string_view::npos) fields.emplace(item.substr(0, eq), item.substr(eq + 1));
        // npos means this was the last item; otherwise its separator is dropped as well.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return fields;
}

}  // namespace kxds
