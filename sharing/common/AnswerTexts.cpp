#include "sharing/common/AnswerTexts.h"

#include "tools/kxds/SharingRequests.h"

namespace sharing {

std::string ReplyFailureText(std::string_view what, const kxds::Reply& reply) {
    const std::string request(what);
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
    if (origin == "dsproxy") return request + " failed: the relay answered " + fields["vqstatus"] + ".";
    if (origin == "corvane") {
        const std::string& result = fields["result"];
        return request + " failed: the host server could not make the connection (" + status +
               (result.empty() ? "" : ": " + result) + ").";
    }
    if (reply.status == 401 || reply.status == 403)
        return request + " was refused by the broker (" + status + "): check the user name and password.";
    return request + " was refused by the broker (" + status + ").";
}

}  // namespace sharing
