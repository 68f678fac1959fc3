#include "sharing/common/RememberedName.h"

#include "platform/Registry.h"

namespace sharing {

using platform::registry::Root;

std::string RememberedUserName() {
    return platform::registry::ReadString(Root::CurrentUser, kSharingKey, kUserNameValue).value_or("");
}

void RememberUserName(std::string_view name) {
    // Not remembering only costs the user typing it again.
    platform::registry::WriteString(Root::CurrentUser, kSharingKey, kUserNameValue, name);
}

}  // namespace sharing
