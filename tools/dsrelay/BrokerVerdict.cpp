#include "BrokerVerdict.h"

namespace {

constexpr std::string_view kStatusKey = "StatusCode=";
constexpr std::string_view kAdmitted = "200";

}  // namespace

bool BrokerAdmits(std::string_view body) {
    // A broker answer begins with its status line; nothing may precede it.
    if (!body.starts_with(kStatusKey)) return false;
    const std::string_view value = body.substr(kStatusKey.size());
    if (!value.starts_with(kAdmitted)) return false;
    const std::string_view after = value.substr(kAdmitted.size());
    return after.empty() || after.front() == '\r' || after.front() == '\n';
}
