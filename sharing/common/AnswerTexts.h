#pragma once

#include <string>
#include <string_view>

#include "tools/kxds/ChannelClient.h"

namespace sharing {

// What a request's reply that was not a success means to the user. what names the request
// ("The sign-in", "Sharing", "Joining").
std::string ReplyFailureText(std::string_view what, const kxds::Reply& reply);

}  // namespace sharing
