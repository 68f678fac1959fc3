/*
 * Builds the message shown when a sharing request fails. Each way the host server's channel can
 * fail gets a fixed text. For an answer, the text is chosen by the answer's origin field, and peer
 * values pass through Shown before they appear. Every path returns a failure text.
 */
#include "sharing/common/AnswerTexts.h"

#include <algorithm>

#include "runtime/PercentDecode.h"
#include "tools/kxds/SharingRequests.h"

namespace sharing {

namespace {

// A peer's value as the user reads it: its escapes decoded, line ends dropped at the ends and
// any other control character shown as a blank.
std::string Shown(std::string_view value) {
    // Example: a decoded value "\r\nok\tx\n" becomes "  ok x " and then "ok x". A value of only
    // blanks or control characters gives an empty string.
    std::string text = PercentDecode(value);
    std::replace_if(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }, ' ');
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string ReplyFailureText(std::string_view what, const kxds::Reply& reply) {
    const std::string request(what);
    // Only Answered falls through; an outcome outside the five listed also reaches the field
    // parsing below.
    switch (reply.outcome) {
        case kxds::Reply::Outcome::Answered:
            break;
        case kxds::Reply::Outcome::Busy:
            return request + " failed: another program kept the host server's channel busy.";
        case kxds::Reply::Outcome::NoAnswer:
            return request + " failed: the host server did not answer in time.";
        case kxds::Reply::Outcome::TooLong:
            return request + " failed: the values are too long.";
        case kxds::Reply::Outcome::Failed:
            return request + " failed: the host server's channel cannot be used.";
    }
    auto fields = kxds::AnswerFields(reply.text);
    const std::string status = std::to_string(reply.status);
    const std::string& origin = fields["origin"];
    if (origin == "dsproxy") return request + " failed: the relay answered " + Shown(fields["vqstatus"]) + ".";
    if (origin == "corvane") {
        const std::string result = Shown(fields["result"]);
        return request + " failed: the host server could not make the connection (" + status +
               (result.empty() ? "" : ": " + result) + ").";
    }
    // Any other origin, an empty one included, is taken as a broker refusal; 401 and 403 add the
    // credentials hint.
    if (reply.status == 401 || reply.status == 403)
        return request + " was refused by the broker (" + status + "): check the user name and password.";
    return request + " was refused by the broker (" + status + ").";
}

}  // namespace sharing
