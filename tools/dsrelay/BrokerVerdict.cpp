#include "BrokerVerdict.h"

namespace {

constexpr std::string_view kStatusKey = "StatusCode=";
constexpr std::string_view kAdmitted = "200";

}  // namespace

bool BrokerAdmits(std::string_view body) {
    // Lines end in LF (CR LF from the broker); the key must open a line.
    std::size_t at = 0;
    while (at < body.size()) {
        const std::string_view rest = body.substr(at);
        if (rest.starts_with(kStatusKey)) {
            const std::string_view value = rest.substr(kStatusKey.size());
            if (!value.starts_with(kAdmitted)) return false;
            const std::string_view after = value.substr(kAdmitted.size());
            return after.empty() || after.front() == '\r' || after.front() == '\n';
        }
        const auto lf = rest.find('\n');
        if (lf == std::string_view::npos) break;
        at += lf + 1;
    }
    return false;
}
